// The per-plugin results, the undo of a stopped run and its closing message.
#include <gtest/gtest.h>

#include <filesystem>

#include "bundles/install_plan.h"
#include "bundles/install_rollback.h"
#include "bundles/profile_files.h"
#include "bundles/profile_tree.h"
#include "json/json.h"
#include "support/temp_home.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

TEST(StatusSummary, ErrorsMakeAFailureWhateverTheCause) {
  EXPECT_EQ(bundle_status_summary({}, StopCause::Failure, "a 安装失败: x"),
            (StatusSummary{"a 安装失败: x；已回滚到安装前状态", "rolled_back"}));
  EXPECT_EQ(bundle_status_summary({}, StopCause::Cancel, "检测到取消请求"),
            (StatusSummary{"检测到取消请求；已回滚到安装前状态", "cancelled"}));
  EXPECT_EQ(bundle_status_summary({"e1", "e2"}, StopCause::Cancel, "检测到取消请求"),
            (StatusSummary{"检测到取消请求；回滚未完成（备份已保留在 .updater_backups，请勿删除，可手动恢复）: e1；e2",
                           "failed"}));
}

// bundle_plugin_results maps each plan entry, in order, to a pluginRef, status and detail triple;
// detail comes out as an empty string for these entries.
TEST(InstallResult, WrittenWithThePresetPathOnlyWhenThereIsOne) {
  std::vector<BundlePlanEntry> entries{{.name = "a", .status = "ok"}, {.name = "@s/b", .status = "skipped"}};
  // The last member, left empty here, is the preset path, so the first write must leave the
  // presetSuggestionPath key out entirely.
  BundleInstallResult result{"bundle-20260301091502512", "b1", "committed", "done", bundle_plugin_results(entries), {}};
  EXPECT_EQ(json::write_compact(result),
            R"({"taskId":"bundle-20260301091502512","bundleId":"b1","status":"committed","message":"done",)"
            R"("plugins":[{"pluginRef":"a","status":"ok","detail":""},{"pluginRef":"@s/b","status":"skipped","detail":""}]})");
  result.preset_suggestion_path = "/p/b1.json";
  // Once the optional holds a path, the key is written last, after the plugins array.
  EXPECT_TRUE(json::write_compact(result).ends_with(R"(],"presetSuggestionPath":"/p/b1.json"})"));
}

// Each test gets its own temporary home. Its profile starts with package.json and
// node_modules/.package-lock.json holding the pre-run content, so a rollback can be compared with
// it. folder goes through plugin_folder, so a scoped name such as "@s/old" resolves to a nested
// folder.
class Rollback : public testing::Test {
 protected:
  Rollback() {
    home_.write("profile/package.json", "{\"old\":true}");
    home_.write("profile/node_modules/.package-lock.json", "old lock");
  }
  fs::path profile() const { return home_.path("profile"); }
  fs::path folder(std::string_view name) const { return plugin_folder(profile(), name); }
  void put(std::string_view name, std::string_view content) const {
    home_.write("profile/node_modules/" + std::string(name) + "/package.json", content);
  }
  test::TempHome home_;
};

TEST_F(Rollback, RestoresEveryChangedPluginTheFailedOneIncludedAndLeavesTheRestAlone) {
  put("kept", "kept");
  put("@s/old", "old");
  put("failed-old", "failed old");
  // The backups are made before the profile files are saved and before the tree is snapshot, so
  // `before` includes .updater_backups and expects the backups to outlast the rollback.
  const fs::path root = home_.path("profile/.updater_backups");
  fs::create_directories(root);
  // The backup folder name replaces the scope slash with an underscore; the entries below reach
  // these copies only through backup_path.
  fs::copy(folder("@s/old"), root / "@s_old_20250101_101010", fs::copy_options::recursive);
  fs::copy(folder("failed-old"), root / "failed-old_20250101_101010", fs::copy_options::recursive);
  auto files = backup_profile_files(root, profile());
  ASSERT_TRUE(files) << format_updater_error(files.error());
  // `before` has no profile package-lock.json, so the equality at the end also requires the
  // rollback to remove the one written later.
  const auto before = bundles_test::profile_tree(profile());

  // What the run did: reinstalled two, installed one new, failed on one
  // half way, and npm left its staging copy and rewrote the profile files.
  put("@s/old", "new");
  put("fresh", "fresh");
  put("failed-old", "half");
  put("failed-new", "half");
  // These staging folders sit beside the plugin folders and must also be gone for the trees to
  // match.
  home_.write("profile/node_modules/@s/.old-AbC_12-x/package.json", "staging");
  home_.write("profile/node_modules/.fresh-ZZZZZZZZ/x", "staging");
  home_.write("profile/package.json", "{\"new\":true}");
  home_.write("profile/package-lock.json", "new lock");
  home_.write("profile/node_modules/.package-lock.json", "new");
  // "kept" was skipped and stays as is. "@s/old" and "failed-old" come back from their backups
  // even though one of them failed. "fresh" and "failed-new" were new and are removed.
  // "never-started" has no flags and nothing on disk.
  const std::vector<BundlePlanEntry> entries{
      {.name = "kept", .status = "skipped", .installed_before = true, .skipped = true},
      {.name = "@s/old", .status = "ok", .backup_path = root / "@s_old_20250101_101010", .installed_before = true,
       .installed_by_run = true, .install_started = true},
      {.name = "fresh", .status = "ok", .installed_by_run = true, .install_started = true},
      {.name = "failed-old", .status = "failed", .backup_path = root / "failed-old_20250101_101010",
       .installed_before = true, .install_started = true},
      {.name = "failed-new", .status = "failed", .install_started = true},
      {.name = "never-started", .status = "skipped"},
  };
  EXPECT_EQ(rollback_bundle_plugin(profile(), entries, *files), std::vector<std::string>());
  EXPECT_EQ(bundles_test::profile_tree(profile()), before);
  EXPECT_TRUE(fs::exists(root / "@s_old_20250101_101010")) << "backups are kept";
}

// "gone" was installed by the run but has no folder, and that counts as removed without an error.
// "a" and "b" point at backups that do not exist, so each adds its own error in entry order. "a"
// still counts with install_started false because installed_by_run is set.
TEST_F(Rollback, AMissingFolderCountsAsRemovedAndEveryFailureIsListed) {
  const std::vector<BundlePlanEntry> entries{
      {.name = "gone", .status = "ok", .installed_by_run = true, .install_started = true},
      {.name = "a", .status = "ok", .backup_path = home_.path("nowhere/a_1"), .installed_by_run = true},
      {.name = "b", .status = "failed", .backup_path = home_.path("nowhere/b_1"), .install_started = true},
  };
  // With std::nullopt for the saved profile files, only the plugin folders are handled.
  const auto errors = rollback_bundle_plugin(profile(), entries, std::nullopt);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("a 回滚失败（备份已保留: " + home_.path("nowhere/a_1").string() + "）: "))
      << errors[0];
  EXPECT_TRUE(errors[1].starts_with("b 回滚失败")) << errors[1];
  // Any rollback error turns a Failure stop into "failed" instead of "rolled_back".
  EXPECT_EQ(bundle_status_summary(errors, StopCause::Failure, "r").status, "failed");
}

TEST_F(Rollback, NothingStartedNothingUndone) {
  put("a", "a");
  const auto before = updates_test::tree_of(profile());
  // installed_before alone, with neither install_started nor installed_by_run, marks nothing to
  // undo.
  const std::vector<BundlePlanEntry> entries{{.name = "a", .status = "skipped", .installed_before = true}};
  EXPECT_TRUE(rollback_bundle_plugin(profile(), entries, std::nullopt).empty());
  EXPECT_EQ(updates_test::tree_of(profile()), before);
}

}  // namespace
}  // namespace zyq::bundles
