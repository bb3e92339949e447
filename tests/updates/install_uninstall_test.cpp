// install_plugin's checks and events, and uninstall_plugin's backup, rescan,
// refusals and its settling of an earlier npm run's undo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "catalog/catalog_test_support.h"
#include "settling/npm_undo_copy.h"
#include "settling/settle_undo_copies.h"
#include "support/fake_http_server.h"
#include "support/immutable_flag.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "updates/install_uninstall.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Builds an AppConfig in which only install_registry is set; the tests pass it padded or blank to
// show how install_plugin trims the registry and what it does with an empty one.
AppConfig with_registry(std::string registry) {
  AppConfig settings;
  settings.install_registry = std::move(registry);
  return settings;
}

class InstallPlugin : public testing::Test {
 protected:
  // A package.json in the profile folder is what makes that folder count as a ZYQ profile target;
  // without it every install in this fixture is refused before npm.
  InstallPlugin() { home_.write("profile/package.json", "{}"); }

  // Stands in for npm: each call logs "name|target|registry" into installs_ and returns the given
  // result, so a test sees exactly what install_plugin passed on without running npm; a
  // value-initialised result counts as success.
  PackageInstaller recorder(npm::NpmResult result) {
    return [this, result](std::string_view name, const fs::path& target, std::string_view registry,
                          const npm_runs::AttemptReset&, const npm::NpmWatch&) {
      installs_.push_back(std::string(name) + "|" + target.string() + "|" + std::string(registry));
      return result;
    };
  }

  // Flattens each recorded event to "name:payload" so a whole sequence of progress events can be
  // compared in one assertion.
  std::vector<std::string> phases() const {
    std::vector<std::string> seen;
    for (const auto& e : events_.events()) seen.push_back(e.name + ":" + e.payload);
    return seen;
  }

  test::TempHome home_;
  test::RecordingEventSink events_;
  std::vector<std::string> installs_;
};

TEST_F(InstallPlugin, SendsThreeEventsAndRepliesWithTheTrimmedName) {
  const std::string target = home_.path("profile").string();
  // Both the name and the registry carry surrounding spaces here; the reply, the installer call
  // and the event payloads must all use the trimmed forms.
  auto reply = install_plugin(with_registry("  http://127.0.0.1:9/  "), "  zyq-demo ", target, events_, recorder({}));
  ASSERT_TRUE(reply) << format_updater_error(reply.error());
  EXPECT_EQ(*reply, "已安装 zyq-demo 到 " + target);
  EXPECT_EQ(installs_, std::vector<std::string>{"zyq-demo|" + target + "|http://127.0.0.1:9/"});
  // The events go in the order starting, installing, done, each naming the package; the installing
  // message quotes the registry that is handed to npm.
  EXPECT_EQ(phases(), (std::vector<std::string>{
                          R"(install_progress:{"message":"准备安装 zyq-demo ...","npm_name":"zyq-demo","phase":"starting"})",
                          R"(install_progress:{"message":"正在执行 npm install（安装源: http://127.0.0.1:9/），可能需要 1-3 分钟...","npm_name":"zyq-demo","phase":"installing"})",
                          R"(install_progress:{"message":"安装完成","npm_name":"zyq-demo","phase":"done"})"}));
}

TEST_F(InstallPlugin, RefusalsSendNothingAndAFailedInstallStopsBeforeDone) {
  const std::string target = home_.path("profile").string();
  // Writing a file inside creates the bare folder, which exists but has no package.json.
  home_.write("bare/x", "");
  struct Case {
    std::string registry, name, target, error;
  };
  for (const Case& c : {Case{"", "   ", target, "其他错误: npm 包名为空"},
                        Case{"", "zyq-a", home_.path("profile/package.json").string(),
                             "插件目录不存在: " + home_.path("profile/package.json").string()},
                        Case{"", "zyq-a", home_.path("bare").string(),
                             "其他错误: 目标目录不是 ZYQ profile（缺少 package.json）: " + home_.path("bare").string()},
                        Case{"HTTPS://r", "zyq-a", target, "其他错误: 安装源地址必须以 http:// 或 https:// 开头: HTTPS://r"}}) {
    auto reply = install_plugin(with_registry(c.registry), c.name, c.target, events_, recorder({}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(format_updater_error(reply.error()), c.error);
  }
  // Checked after all four cases together: each refusal happens before any progress event is sent
  // and before the installer is called.
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(installs_.empty());

  // A registry of only spaces is not a refusal: the install goes ahead, and the installing message
  // names the official source instead of a URL.
  auto failed = install_plugin(with_registry("   "), "zyq-a", target, events_, recorder(std::unexpected(std::string("npm install 失败: E404"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_updater_error(failed.error()), "其他错误: npm install 失败: E404");
  // A failed npm run stops after the starting and installing events, so no done event follows.
  ASSERT_EQ(events_.events().size(), 2u);
  EXPECT_NE(events_.events()[1].payload.find("官方源"), std::string::npos);
}

class UninstallPlugin : public testing::Test {
 protected:
  // Two plugins, zyq-a and zyq-b, sit in the configured plugin directory; the catalog talks only
  // to the local fake server and checks with the test signer.
  UninstallPlugin() {
    home_.write("zyq/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
    home_.write("zyq/node_modules/zyq-a/plugin.manifest.json", R"({"id":"zyq-a","name":"A","current_version":"1.0.0"})");
    home_.write("zyq/node_modules/zyq-b/package.json", R"({"name":"zyq-b","version":"1.0.0"})");
    home_.write("zyq/node_modules/zyq-b/plugin.manifest.json", R"({"id":"zyq-b","name":"B","current_version":"1.0.0"})");
    settings_.plugin_directory = home_.path("zyq").string();
    catalog_.setup.endpoints = test::loopback_endpoints(server_);
    catalog_.setup.verifier = signer_.verifier();
  }

  // Builds a plugin entry as a scan would report it; uninstall_plugin looks the id up in this list
  // and takes the folder to remove from install_path.
  PluginInfo listed(const std::string& id, const fs::path& folder, std::string type = "plugin") const {
    PluginInfo p;
    p.manifest.id = id;
    p.manifest.name = id;
    p.manifest.type = std::move(type);
    p.install_path = folder.string();
    return p;
  }

  test::TempHome home_;
  test::RecordingEventSink events_;
  test::FakeHttpServer server_;
  test::TestSigner signer_;
  catalog::CatalogService catalog_;
  AppConfig settings_;
};

TEST_F(UninstallPlugin, BacksUpRemovesAndRescans) {
  const fs::path a = home_.path("zyq/node_modules/zyq-a");
  auto done = uninstall_plugin(catalog_, settings_, {listed("zyq-a", a)}, "zyq-a", events_);
  ASSERT_TRUE(done) << format_updater_error(done.error());
  EXPECT_FALSE(fs::exists(a));
  // The reply carries a fresh scan of the plugin directory: zyq-a has gone from it and zyq-b is
  // still there.
  ASSERT_TRUE(done->plugins);
  std::vector<std::string> ids;
  for (const auto& p : *done->plugins) ids.push_back(p.manifest.id);
  EXPECT_EQ(std::ranges::count(ids, "zyq-a"), 0);
  EXPECT_EQ(std::ranges::count(ids, "zyq-b"), 1);
  int backups = 0;
  // The backup goes under .updater_backups in the plugin directory, in a folder whose name begins
  // with the plugin id and an underscore, and holds the plugin's files; exactly one is made.
  for (const auto& entry : fs::directory_iterator(home_.path("zyq/.updater_backups"))) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("zyq-a_"));
    EXPECT_TRUE(fs::exists(entry.path() / "plugin.manifest.json"));
    ++backups;
  }
  EXPECT_EQ(backups, 1);
}

TEST_F(UninstallPlugin, RefusesWhatItMustNotRemove) {
  home_.write("elsewhere/zyq-c/package.json", "{}");
  const fs::path a = home_.path("zyq/node_modules/zyq-a");
  // Covers an entry of type agent-core whose folder is the plugin directory itself, a plugin
  // outside the configured directory, and a plugin that lies inside it.
  const std::vector<PluginInfo> plugins = {listed("zyq-agent-core", home_.path("zyq"), "agent-core"),
                                           listed("zyq-c", home_.path("elsewhere/zyq-c")), listed("zyq-a", a)};
  AppConfig unset = settings_;
  unset.plugin_directory.clear();
  struct Case {
    // A reference is enough, because settings_ and unset both outlive the loop.
    const AppConfig& settings;
    std::string id;
    std::string error;
  };
  for (const Case& c : {Case{settings_, "zyq-none", "其他错误: 未找到插件: zyq-none"},
                        Case{settings_, "zyq-agent-core", "其他错误: Agent本体不允许卸载"},
                        Case{settings_, "zyq-c", "其他错误: 卸载失败: 插件目录不在已配置的插件目录或 profile 内: " +
                                                     home_.path("elsewhere/zyq-c").string()},
                        Case{unset, "zyq-a", "其他错误: 卸载失败: 未设置插件目录，无法安全卸载"}}) {
    auto done = uninstall_plugin(catalog_, c.settings, plugins, c.id, events_);
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(format_updater_error(done.error()), c.error);
  }
  // No refusal touches the disk: both folders are still there and no backup folder was even
  // created.
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(home_.path("elsewhere/zyq-c")));
  EXPECT_FALSE(fs::exists(home_.path("zyq/.updater_backups")));
}

TEST_F(UninstallPlugin, AnIncompleteBackupKeepsTheFolder) {
  // Root can read a file whose mode is 0, so the backup would be complete and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path a = home_.path("zyq/node_modules/zyq-a");
  home_.write("zyq/node_modules/zyq-a/secret.js", "x");
  ::chmod((a / "secret.js").c_str(), 0);
  auto done = uninstall_plugin(catalog_, settings_, {listed("zyq-a", a)}, "zyq-a", events_);
  ::chmod((a / "secret.js").c_str(), 0644);
  ASSERT_FALSE(done);
  // The uninstall error wraps the copy error, which reports an incomplete copy; the folder is then
  // left where it is.
  EXPECT_TRUE(format_updater_error(done.error()).starts_with("其他错误: 卸载失败: 其他错误: 复制不完整"))
      << format_updater_error(done.error());
  EXPECT_TRUE(fs::exists(a / "secret.js"));
}

// An npm run's undo that could not finish (a script made node_modules
// immutable) is finished before an uninstall changes the profile, or the
// uninstall refuses beside it as an install does; an undo finished later
// would lay the profile of before the run over the uninstall.
TEST_F(UninstallPlugin, AnUnfinishedUndoIsFinishedFirstOrRefuses) {
  // The package.json makes the zyq folder a profile that NpmUndoCopy can keep.
  home_.write("zyq/package.json", R"({"name":"profile","private":true})");
  const fs::path profile = home_.path("zyq");
  const fs::path modules = profile / "node_modules";
  if (!test::keeps_immutable_flag(modules)) GTEST_SKIP() << "this file system keeps no immutable flag";
  {
    // The undo copy is taken before the simulated npm run; put_back then fails under the immutable
    // flag, and the object goes out of scope leaving that unfinished undo on disk.
    auto undo = settling::NpmUndoCopy::keep(profile);
    ASSERT_TRUE(undo) << format_updater_error(undo.error());
    // What the run's npm added.
    home_.write("zyq/node_modules/zyq-c/package.json", R"({"name":"zyq-c","version":"1.0.0"})");
    ASSERT_TRUE(test::set_immutable(modules, true));
    ASSERT_FALSE(undo->put_back());
  }
  const fs::path a = modules / "zyq-a";

  // node_modules is still immutable, so the undo cannot be finished; the uninstall refuses and
  // zyq-a's folder stays.
  auto refused = uninstall_plugin(catalog_, settings_, {listed("zyq-a", a)}, "zyq-a", events_);
  // The flag is cleared right after the call, so it is not left set if an assertion below stops
  // the test.
  ASSERT_TRUE(test::set_immutable(modules, false));
  ASSERT_FALSE(refused);
  EXPECT_NE(format_updater_error(refused.error()).find("上次 npm 安装的撤销尚未完成"), std::string::npos)
      << format_updater_error(refused.error());
  EXPECT_TRUE(fs::exists(a / "package.json"));

  // Now the undo can be finished first, which removes zyq-c, the package the run added, and only
  // then is zyq-a removed.
  auto done = uninstall_plugin(catalog_, settings_, {listed("zyq-a", a)}, "zyq-a", events_);
  ASSERT_TRUE(done) << format_updater_error(done.error());
  // The next start.
  ASSERT_TRUE(settling::settle_npm_undo_copies(profile));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(modules / "zyq-c"));
  EXPECT_TRUE(fs::exists(modules / "zyq-b" / "package.json"));
  // No staging folder of the npm run may remain in the profile once everything has been settled.
  for (const auto& entry : fs::directory_iterator(profile)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".npm-stage-")) << entry.path();
  }
}

}  // namespace
}  // namespace zyq::updates
