#include "folder_tools/copy_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

class CopyTree : public testing::Test {
 protected:
  void make_plugin(std::string_view folder, std::string_view version) {
    home_.write(std::string(folder) + "/index.js", version);
    home_.write(std::string(folder) + "/node_modules/dep/index.js", "dep");
    fs::create_directories(home_.path(std::string(folder) + "/node_modules/.bin"));
    fs::create_symlink("../dep/index.js", home_.path(std::string(folder) + "/node_modules/.bin/dep"));
    ::chmod(home_.path(std::string(folder) + "/index.js").c_str(), 0750);
  }
  test::TempHome home_;
};

TEST_F(CopyTree, KeepsModesAndLinksAndLeavesSpecialFilesOut) {
  make_plugin("src", "v1");
  ::mkfifo(home_.path("src/pipe").c_str(), 0644);
  fs::create_symlink("/nonexistent/target", home_.path("src/dangling"));
  ::chmod(home_.path("src/node_modules").c_str(), 0700);
  ASSERT_TRUE(folder_tools::copy_dir_all(home_.path("src"), home_.path("copy")));
  const Tree expected = {{"index.js", "file 750 v1"},
                         {"dangling", "link /nonexistent/target"},
                         {"node_modules", "dir 700"},
                         {"node_modules/dep", "dir 755"},
                         {"node_modules/dep/index.js", "file 644 dep"},
                         {"node_modules/.bin", "dir 755"},
                         {"node_modules/.bin/dep", "link ../dep/index.js"}};
  EXPECT_EQ(tree_of(home_.path("copy")), expected);
}

TEST_F(CopyTree, NeverEntersItsOwnDestinationNorAFolderHoldingIt) {
  make_plugin("src", "v1");
  home_.write("src/backups/older/index.js", "v0");
  const Tree before = tree_of(home_.path("src"), "backups");
  ASSERT_TRUE(folder_tools::copy_dir_all(home_.path("src"), home_.path("src/backups/copy")));
  EXPECT_EQ(tree_of(home_.path("src/backups/copy")), before);
}

TEST_F(CopyTree, ReplaceSwapsTheWholeFolder) {
  make_plugin("backup", "v1");
  make_plugin("plugin", "v2");
  home_.write("plugin/only-in-v2.js", "x");
  const Tree backup = tree_of(home_.path("backup"));
  ASSERT_TRUE(folder_tools::copy_replace(home_.path("backup"), home_.path("plugin")));
  EXPECT_EQ(tree_of(home_.path("plugin")), backup);
  // Nothing is left beside the plugin folder, not even a lock file.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(home_.root())) beside.push_back(entry.path().filename());
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"backup", "home", "plugin", "runtime", "tmp"}));

  // A destination that does not exist yet is simply made.
  ASSERT_TRUE(folder_tools::copy_replace(home_.path("backup"), home_.path("fresh/")));
  EXPECT_EQ(tree_of(home_.path("fresh")), backup);
}

TEST_F(CopyTree, ReplaceWithoutSourceTouchesNothing) {
  make_plugin("plugin", "v2");
  const Tree before = tree_of(home_.path("plugin"));
  auto missing = folder_tools::copy_replace(home_.path("none"), home_.path("plugin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_updater_error(missing.error()), "插件目录不存在: " + home_.path("none").string());
  EXPECT_EQ(tree_of(home_.path("plugin")), before);
}

TEST_F(CopyTree, ReplaceCarriesTheDestinationsBackupsAcross) {
  home_.write("core/VERSION", "2.0.0");
  home_.write("core/.updater_backups/core_20240101_000000/VERSION", "1.0.0");
  home_.write("core/.updater_backups/core_20240101_000000/.updater_backups/stale/x", "stale");
  const fs::path backup = home_.path("core/.updater_backups/core_20240101_000000");
  ASSERT_TRUE(folder_tools::copy_replace(backup, home_.path("core")));
  EXPECT_EQ(home_.read("core/VERSION"), "1.0.0");
  EXPECT_EQ(home_.read("core/.updater_backups/core_20240101_000000/VERSION"), "1.0.0");
  EXPECT_EQ(tree_of(home_.path("core"), ".updater_backups"), (Tree{{"VERSION", "file 644 1.0.0"}}));
}

TEST_F(CopyTree, RecoveryBringsBackupsHomeFromAnInterruptedReplace) {
  // What a replace stopped right after its swap leaves: the restored folder
  // without backups, and the old folder, backups inside, beside it.
  home_.write("core/VERSION", "1.0.0");
  home_.write("core/.updater_backups/newer_20240102_000000/VERSION", "new");
  home_.write(".core.replace-Ab12Cd/VERSION", "2.0.0");
  home_.write(".core.replace-Ab12Cd/.updater_backups/core_20240101_000000/VERSION", "1.0.0");
  home_.write(".core.replace-Ab12Cd/.updater_backups/newer_20240102_000000/VERSION", "old copy");
  folder_tools::recover_interrupted_replace(home_.path("core"));
  EXPECT_FALSE(fs::exists(home_.path(".core.replace-Ab12Cd")));
  EXPECT_EQ(home_.read("core/.updater_backups/core_20240101_000000/VERSION"), "1.0.0");
  EXPECT_EQ(home_.read("core/.updater_backups/newer_20240102_000000/VERSION"), "new");
}

// Where folders cannot be swapped in one step, a replace moves the old
// folder aside (".old") and renames the staged one into place. Stopped
// between the two, the next recovery finishes the swap when the staged copy
// is there and puts the old folder back when it is not; either way the
// backups stay and nothing is left beside.
TEST_F(CopyTree, RecoveryFinishesASwapStoppedBetweenItsTwoRenames) {
  struct Case {
    std::string name;
    bool staged_present;
    std::string version_after;
  };
  for (const Case& c : std::vector<Case>{{"staged copy present", true, "2.0.0"}, {"old folder alone", false, "1.0.0"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path("w"));
    home_.write("w/.core.replace-Ab12Cd.old/VERSION", "1.0.0");
    home_.write("w/.core.replace-Ab12Cd.old/.updater_backups/core_20240101_000000/VERSION", "0.9.0");
    if (c.staged_present) home_.write("w/.core.replace-Ab12Cd/VERSION", "2.0.0");
    home_.write("w/other/VERSION", "other");
    folder_tools::recover_interrupted_replaces_in(home_.path("w"));
    EXPECT_EQ(home_.read("w/core/VERSION"), c.version_after);
    EXPECT_EQ(home_.read("w/core/.updater_backups/core_20240101_000000/VERSION"), "0.9.0");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(home_.path("w"))) beside.push_back(entry.path().filename());
    std::ranges::sort(beside);
    EXPECT_EQ(beside, (std::vector<std::string>{"core", "other"}));
  }
}

// A leftover is recognised by its whole name: the leftovers of a folder
// whose name merely starts like another's stay with their own folder.
TEST_F(CopyTree, RecoveryOfAFolderLeavesOtherFoldersLeftoversAlone) {
  home_.write("w/a/x", "a");
  home_.write("w/.a.replace-x.replace-Ab12Cd/x", "staged for a.replace-x");
  folder_tools::recover_interrupted_replace(home_.path("w/a"));
  EXPECT_TRUE(fs::exists(home_.path("w/.a.replace-x.replace-Ab12Cd/x")));
}

TEST_F(CopyTree, SizeCountsRegularFilesWithoutFollowingLinks) {
  home_.write("f/a", "12345");
  home_.write("f/sub/b", "123");
  home_.write("big", std::string(1000, 'x'));
  fs::create_symlink(home_.path("big"), home_.path("f/link"));
  fs::create_symlink(home_.root(), home_.path("f/loop"));
  EXPECT_EQ(folder_tools::dir_size(home_.path("f")), 8u);
  EXPECT_EQ(folder_tools::dir_size(home_.path("missing")), 0u);
}

}  // namespace
}  // namespace zyq::folder_tools
