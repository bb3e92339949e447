// The apply through real npm against a real registry (verdaccio) on 127.0.0.1.
#include "snapshots/snapshot_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "inventory/package_texts.h"
#include "inventory/plugin_scan.h"
#include "json/json.h"
#include "support/recording_event_sink.h"
#include "support/archive_builder.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temp home, a local registry stored under it, and environment settings for
// npm. Members are built in declaration order, so home_ exists before registry_ asks for its root.
class SnapshotApply : public testing::Test {
 protected:
  SnapshotApply() : registry_(home_.root() / "registry") {
    // Each npm client setting the registry gives is set in the environment through a ScopedEnv
    // kept in env_, so it holds for the whole test.
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    // Both spellings of the npm registry variable are also scoped, with std::nullopt, next to the
    // registry's own settings.
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
  }

  void publish(std::string_view name, std::string_view version) {
    const fs::path folder = home_.root() / "packages" / (std::string(name) + "@" + std::string(version));
    fs::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // registry_.publish reads the folder.
    std::ofstream(folder / "package.json") << R"({"name":")" << name << R"(","version":")" << version
                                            << R"(","keywords":["zyq-plugin"]})";
    registry_.publish(folder);
  }

  // Writes a snapshot file of `entries` and applies it to the plugin folder.
  Result<std::vector<SnapshotApplyItem>> apply(const std::vector<SnapshotEntry>& entries) {
    // format_version must be 1: the compare tests show a version 2 file rejected before anything
    // else is checked. The other header fields take short fixed values.
    home_.write("s.json",
                json::write_pretty(SnapshotFile{.format_version = 1, .exported_at = "t", .source_dir = "x", .entries = entries}));
    // A 10 ms retry_pause, and the local registry named as public_registry too, so no setting
    // points at a registry outside the test.
    const npm_runs::NpmInstallSettings settings{.retry_pause = 10ms, .public_registry = registry_.url()};
    return apply_snapshot(plugins().string(), home_.path("s.json").string(), registry_.url(), events_, settings);
  }

  fs::path plugins() const { return home_.path("plugins"); }

  // Each plugin the scan lists: "id folder version".
  std::vector<std::string> listing() const {
    std::vector<std::string> lines;
    // EXPECT_TRUE records a failed scan but goes on; the empty list returned then fails the
    // caller's comparison instead of dereferencing an error.
    auto scanned = inventory::scan_product_plugins(plugins().string());
    EXPECT_TRUE(scanned);
    if (!scanned) return lines;
    for (const PluginInfo& plugin : *scanned) {
      // One line per plugin, so a change to id, folder or version shows up when two listings are
      // compared.
      lines.push_back(plugin.manifest.id + " " + plugin.install_path + " " + plugin.manifest.current_version);
    }
    return lines;
  }

  test::TempHome home_;
  test::RecordingEventSink events_;
  test::LocalNpmRegistry registry_;
  // env_ is declared last, so it is destroyed first and the environment is restored before the
  // registry and the home go away.
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// Seven entries give six results. "kept" is already installed, at 2.0.0 against the snapshot's
// 1.0.0, and yields no item. "absent" asks for 9.9.9, which was never published, so npm fails.
TEST_F(SnapshotApply, InstallsWhatIsMissingAndReportsEachEntry) {
  publish("zyq-demo", "1.0.0");
  publish("@zyq-test/scoped", "1.2.3");
  // This package.json makes the folder a profile. Without it, every npm entry is refused, as the
  // next test shows.
  home_.write("plugins/package.json", R"({"name":"profile","private":true})");
  home_.write("plugins/kept/plugin.manifest.json",
              test::manifest_json("kept", "Kept", R"("current_version": "2.0.0")"));
  const std::vector<SnapshotEntry> entries = {
      {.id = "absent", .name = "Absent", .version = "9.9.9", .npm_name = "zyq-demo"},
      {.id = "@zyq-test/scoped", .name = "Scoped", .version = "1.2.3", .npm_name = "@zyq-test/scoped"},
      {.id = "kept", .name = "Kept", .version = "1.0.0", .npm_name = "zyq-demo"},
      {.id = "local", .name = "Local", .version = "1.0.0", .npm_name = "  "},
      {.id = "zyq-demo", .name = "Demo", .version = "", .npm_name = "zyq-demo"},
      {.id = "option", .name = "Option", .version = "1.0.0", .npm_name = "--global"},
      {.id = "joined", .name = "Joined", .version = "1.0.0 --prefix=/tmp/x", .npm_name = "zyq-demo"},
  };
  home_.write("s.json", json::write_pretty(SnapshotFile{.format_version = 1, .exported_at = "t", .source_dir = "x", .entries = entries}));
  const npm_runs::NpmInstallSettings settings{.retry_pause = 10ms, .public_registry = registry_.url()};

  // The registry URL is passed with spaces around it, and the test still expects the installs to
  // succeed.
  auto items = apply_snapshot(home_.path("plugins").string(), home_.path("s.json").string(), " " + registry_.url() + " ", events_,
                              settings);
  ASSERT_TRUE(items.has_value()) << format_updater_error(items.error());
  ASSERT_EQ(items->size(), 6u) << snapshot_apply_results_to_json(*items);
  const SnapshotApplyItem& failed = (*items)[0];
  EXPECT_EQ(failed.status, "failed");
  // npm's long failure, cut to its last 200 characters.
  EXPECT_EQ(std::ranges::count_if(failed.detail, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
            200)
      << failed.detail;
  // With a version the detail names "name@version"; for zyq-demo below, with an empty version, it
  // names the package alone.
  EXPECT_EQ((*items)[1], (SnapshotApplyItem{"@zyq-test/scoped", "Scoped", "installed", "已安装 @zyq-test/scoped@1.2.3"}));
  EXPECT_EQ((*items)[2], (SnapshotApplyItem{"local", "Local", "skipped", std::string(kNoNpmNameDetail)}));
  EXPECT_EQ((*items)[3], (SnapshotApplyItem{"zyq-demo", "Demo", "installed", "已安装 zyq-demo"}));
  // An npm name that looks like an option is refused as an invalid package name.
  EXPECT_EQ((*items)[4], (SnapshotApplyItem{"option", "Option", "failed", "「--global」不是合法的 npm 包名"}));
  // A version carrying a space and an option is refused as an invalid version. The check on /tmp/x
  // below shows the option never reached npm.
  EXPECT_EQ((*items)[5], (SnapshotApplyItem{"joined", "Joined", "failed", "「1.0.0 --prefix=/tmp/x」不是合法的版本号"}));

  // Both installs land under plugins/node_modules, the scoped one inside its @zyq-test folder.
  EXPECT_TRUE(fs::exists(home_.path("plugins/node_modules/@zyq-test/scoped/package.json")));
  EXPECT_TRUE(fs::exists(home_.path("plugins/node_modules/zyq-demo/package.json")));
  EXPECT_FALSE(fs::exists("/tmp/x"));
}

// A folder of manifest plugins is no profile: npm would make it one, with a
// package.json and node_modules, and the scan would then read it as a
// profile, where none of those plugins is listed. Every entry npm would
// install is refused as the install command refuses the folder.
TEST_F(SnapshotApply, AFolderThatIsNoProfileIsRefusedEntryByEntryAndStaysAsItWas) {
  publish("zyq-demo", "1.0.0");
  home_.write("plugins/kept/plugin.manifest.json", test::manifest_json("kept", "Kept", R"("current_version": "2.0.0")"));
  home_.write("plugins/other/plugin.manifest.json", test::manifest_json("other", "Other", R"("current_version": "1.0.0")"));
  // The listing and the tree are taken before the apply, so the checks at the end prove nothing
  // changed.
  const std::vector<std::string> listed = listing();
  ASSERT_EQ(listed.size(), 2u);
  const auto tree = updates_test::tree_of(plugins());

  auto items = apply({{.id = "zyq-demo", .name = "Demo", .version = "1.0.0", .npm_name = "zyq-demo"},
                      {.id = "local", .name = "Local", .version = "1.0.0", .npm_name = ""},
                      {.id = "option", .name = "Option", .version = "1.0.0", .npm_name = "--global"}});
  ASSERT_TRUE(items.has_value()) << format_updater_error(items.error());
  const std::string refusal = "目标目录不是 ZYQ profile（缺少 package.json）: " + plugins().string();
  // The results are compared as JSON text, so a mismatch prints readably. "local" still gets its
  // skip, not the refusal, because it has no npm name.
  EXPECT_EQ(snapshot_apply_results_to_json(*items),
            snapshot_apply_results_to_json({{"zyq-demo", "Demo", "failed", refusal},
                                            {"local", "Local", "skipped", std::string(kNoNpmNameDetail)},
                                            {"option", "Option", "failed", refusal}}));
  // The tree is unchanged: no package.json or node_modules appeared in the folder.
  EXPECT_EQ(updates_test::tree_of(plugins()), tree);
  EXPECT_EQ(listing(), listed);
}

// A registry package whose package.json names another installed plugin
// would be listed as that plugin, hiding it: its npm run is undone, and the
// profile and its list stay as they were.
TEST_F(SnapshotApply, APackageNamingAnotherInstalledPluginIsUndone) {
  publish("zyq-other", "1.0.0");
  // The archive is built by hand, so the package published as zyq-impostor carries a package.json
  // naming zyq-other.
  registry_.publish_archive(
      "zyq-impostor", "1.0.0",
      test::tgz_bytes({test::file_entry("package/package.json",
                                        R"({"name":"zyq-other","version":"1.0.0","keywords":["zyq-plugin"]})")}));
  home_.write("plugins/package.json", R"({"name":"profile","private":true})");
  // zyq-other is installed first, so there is a listed plugin that the impostor would hide.
  auto installed = apply({{.id = "zyq-other", .name = "Other", .version = "1.0.0", .npm_name = "zyq-other"}});
  ASSERT_TRUE(installed.has_value()) << format_updater_error(installed.error());
  ASSERT_EQ(installed->size(), 1u);
  ASSERT_EQ((*installed)[0].status, "installed") << (*installed)[0].detail;
  const std::vector<std::string> listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  // This tree is taken after the first install; the second apply must return the folder exactly to
  // it.
  const auto tree = updates_test::tree_of(plugins());

  auto items = apply({{.id = "zyq-impostor", .name = "Impostor", .version = "1.0.0", .npm_name = "zyq-impostor"}});
  ASSERT_TRUE(items.has_value()) << format_updater_error(items.error());
  EXPECT_EQ(snapshot_apply_results_to_json(*items),
            snapshot_apply_results_to_json({{"zyq-impostor", "Impostor", "failed",
                                             "npm 安装的包名称不符: 期望 zyq-impostor，实际 zyq-other"}}));
  // Equal tree and listing show the impostor's npm run was fully undone.
  EXPECT_EQ(updates_test::tree_of(plugins()), tree);
  EXPECT_EQ(listing(), listed);
}

}  // namespace
}  // namespace zyq::snapshots
