// Whole install runs with real npm against a real registry (verdaccio) on
// 127.0.0.1: the events and journal of a good run, the undo after a plugin
// that fails to install, and a cancel between two installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "bundles/bundle_fixture.h"
#include "bundles/bundle_packages.h"
#include "bundles/profile_tree.h"
#include "bundles/run_backups.h"
#include "support/temp_home.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared fixture: one local registry, with the bundle packages published and a starting profile
// built from them, is made once per suite, and each test gets its own BundleHome holding a fresh
// copy of that profile with every registry setting pointed at the local registry.
class BundleRunNpm : public testing::Test {
 protected:
  // The env vector is local, so its settings live only while the packages are published and the
  // starting profile is built; each test sets them again in its constructor.
  static void SetUpTestSuite() {
    scratch_ = new test::TempHome();
    root_ = new fs::path(scratch_->root());
    registry_ = new test::LocalNpmRegistry(*root_ / "registry");
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : registry_->npm_client_settings()) {
      env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    bundles_test::publish_bundle_packages(*registry_, *root_ / "packages");
    bundles_test::make_profile_before(*registry_, *root_ / "profile-before");
  }
  // Deletes in reverse order of creation, so the registry goes before the scratch home whose
  // directory holds it.
  static void TearDownTestSuite() {
    delete registry_;
    delete root_;
    delete scratch_;
  }

  // env_ is a member, so these settings stay in force for the whole test, and copying the saved
  // profile each time keeps every test independent of the ones run before it.
  BundleRunNpm() {
    for (const auto& [name, value] : registry_->npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    bundles_test::copy_tree_over(*root_ / "profile-before", h_.profile());
    h_.settings.install_registry = registry_->url();
    h_.endpoints.npm_registries = {registry_->url()};
    // Nothing may fall back to a registry off this machine.
    h_.npm.public_registry = registry_->url();
  }

  // Returns the version from node_modules/<name>/package.json, or "" when that file is missing; a
  // scoped name like "@zyq-test/other" maps to the nested folder @zyq-test/other.
  std::string installed_version(const std::string& name) const {
    const fs::path file = h_.profile() / "node_modules" / name / "package.json";
    if (!fs::exists(file)) return "";
    return json::parse(h_.home.read(fs::relative(file, h_.home.root()).string()))["version"];
  }

  // Raw pointers because they are created in SetUpTestSuite and must outlive every test of the
  // suite.
  static test::TempHome* scratch_;
  static fs::path* root_;
  static test::LocalNpmRegistry* registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  bundles_test::BundleHome h_;
};

test::TempHome* BundleRunNpm::scratch_ = nullptr;
fs::path* BundleRunNpm::root_ = nullptr;
test::LocalNpmRegistry* BundleRunNpm::registry_ = nullptr;

TEST_F(BundleRunNpm, InstallsWithItsEventsJournalBackupsAndServers) {
  h_.home.write("home/.zyq/zyq-mcp.json", R"({"mcpServers":{"mine":{"command":"x"}},"other":1})");
  auto result = h_.install({{"id", "two"},
                            {"name", "Two"},
                            {"plugins", {{{"pluginRef", "zyq-good"}}, {{"pluginRef", "@zyq-test/other"}}}},
                            {"mcpServers", {{{"serverId", "new-srv"}, {"name", "N"}, {"transport", "streamable-http"}}}}});
  ASSERT_TRUE(result) << format_updater_error(result.error());
  EXPECT_EQ(result->status, "committed");
  EXPECT_EQ(result->plugins, (std::vector<BundlePluginResult>{{"zyq-good", "ok", ""}, {"@zyq-test/other", "ok", ""}}));
  // Each line is stage, percent and message; for two plugins the downloads start at 20 and 50 and
  // the installs finish at 50 and 80.
  EXPECT_EQ(h_.events.lines(), (std::vector<std::string>{
                                   "precheck 5 正在预检组合包…",
                                   "backup 18 正在备份 zyq-good…",
                                   "download 20 正在下载/安装 zyq-good…",
                                   "install 50 zyq-good 安装完成",
                                   "download 50 正在下载/安装 @zyq-test/other…",
                                   "install 80 @zyq-test/other 安装完成",
                                   "verify 90 正在校验安装结果…",
                                   "commit 96 正在提交安装记录…",
                                   "commit 100 组合包「Two」安装完成（2 个插件）",
                               }));
  // Before each install the plugin is written as failed, and only the next record turns it ok, so
  // a run stopped inside npm leaves it marked failed.
  EXPECT_EQ(h_.journal_summary(), (std::vector<std::string>{"running pending,pending,", "running failed,pending,",
                                                            "running ok,failed,", "committed ok,ok,"}));
  EXPECT_EQ(installed_version("zyq-good"), "1.1.0");
  EXPECT_EQ(installed_version("@zyq-test/other"), "2.0.0");
  // zyq-broken is not in this bundle: its version comes from the starting profile and must survive
  // the run.
  EXPECT_EQ(installed_version("zyq-broken"), "1.0.0");
  const fs::path root = h_.profile() / ".updater_backups";
  // The since-stamp sorts below any real backup stamp, so the newest backup of each kind is found.
  const auto plugin_backup = newest_backup_since(root, "zyq-good", "00000000_000000");
  const auto profile_backup = newest_backup_since(root, "_.bundle-profile", "00000000_000000");
  ASSERT_TRUE(plugin_backup);
  ASSERT_TRUE(profile_backup);
  // The records written once the backups exist name them for the repair.
  const std::vector<json> records = h_.journal();
  // Record 0 is written before the backups exist and the committed record 3 no longer carries
  // them, so only records 1 and 2 name them.
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool names = i == 1 || i == 2;
    EXPECT_EQ(records[i].contains("backups"), names) << records[i];
    EXPECT_EQ(records[i].contains("profileBackup"), names) << records[i];
    if (!names) continue;
    EXPECT_EQ(records[i]["backups"], json({{"zyq-good", plugin_backup->filename().string()}}));
    EXPECT_EQ(records[i]["profileBackup"], profile_backup->filename().string());
  }
  // The bundle's server is merged in while the existing "mine" server and the unrelated "other"
  // key stay.
  const json mcp = json::parse(h_.home.read("home/.zyq/zyq-mcp.json"));
  EXPECT_EQ(mcp["other"], 1);
  EXPECT_TRUE(mcp["mcpServers"].contains("mine"));
  EXPECT_TRUE(mcp["mcpServers"].contains("new-srv"));
}

TEST_F(BundleRunNpm, AFailingPluginPutsTheWholeProfileBack) {
  const auto before = bundles_test::profile_tree(h_.profile());
  auto result = h_.install({{"id", "bad"},
                            {"name", "Bad"},
                            {"plugins",
                             {{{"pluginRef", "@zyq-test/other"}}, {{"pluginRef", "zyq-broken"}}, {{"pluginRef", "zyq-good"}}}}});
  ASSERT_FALSE(result);
  const std::string message = format_updater_error(result.error());
  EXPECT_TRUE(message.starts_with("其他错误: zyq-broken 安装失败: npm install 失败: ")) << message;
  EXPECT_TRUE(message.ends_with("；已回滚到安装前状态")) << message;
  const auto events = h_.events.lines();
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events[events.size() - 2].starts_with("rollback 90 zyq-broken 安装失败: ")) << events[events.size() - 2];
  EXPECT_EQ(events.back(), "rollback 100 " + message.substr(std::string("其他错误: ").size()));
  // zyq-good comes after the failing plugin, so it is never started and is recorded as skipped.
  EXPECT_EQ(h_.journal_summary().back(), "rolled_back ok,failed,skipped,");
  // The new plugin is gone, the failed one and the profile's files are as
  // they were, and the plugin never started on is untouched.
  EXPECT_EQ(bundles_test::profile_tree(h_.profile()), before);
}

TEST_F(BundleRunNpm, ACancelBetweenInstallsUndoesTheFirst) {
  const auto before = bundles_test::profile_tree(h_.profile());
  // The first "install" event follows zyq-good's install, so the cancel is seen before
  // @zyq-test/other is started.
  h_.events.on_event = [&](const json& event) {
    if (event["stage"] == "install") h_.cancel = true;
  };
  auto result = h_.install({{"id", "c"},
                            {"name", "C"},
                            {"plugins", {{{"pluginRef", "zyq-good"}}, {{"pluginRef", "@zyq-test/other"}}}}});
  // A cancel comes back as a result with status "cancelled", not as an error.
  ASSERT_TRUE(result) << format_updater_error(result.error());
  EXPECT_EQ(result->status, "cancelled");
  EXPECT_EQ(result->message, "检测到取消请求；已回滚到安装前状态");
  // zyq-good stays "ok" in the results even though the rollback removed its install.
  EXPECT_EQ(result->plugins, (std::vector<BundlePluginResult>{{"zyq-good", "ok", ""}, {"@zyq-test/other", "skipped", ""}}));
  EXPECT_EQ(h_.journal_summary().back(), "cancelled ok,skipped,");
  EXPECT_EQ(h_.events.lines().back(), "rollback 100 检测到取消请求；已回滚到安装前状态");
  EXPECT_EQ(bundles_test::profile_tree(h_.profile()), before);
}

}  // namespace
}  // namespace zyq::bundles
