// restore_backup stopped by SIGKILL before each of its system calls in turn
// leaves the plugin folder whole: the old tree or the restored one, never a
// mix and never missing; and a later restore finishes the job.
//
// CI runs a fixed sample of kill points; ZYQ_KILL_POINTS=all runs them all.
#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <optional>

#include "support/scoped_env.h"
#include "support/syscall_kill.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

class RestoreKillPoints : public testing::Test {
 protected:
  struct Layout {
    fs::path plugin_directory;
    fs::path plugin;
    fs::path backup;
  };

  // An old plugin folder and a different backup of it, several folders deep
  // with links, so a restore makes many system calls.
  void write_trees(const Layout& layout, bool core) {
    fs::remove_all(home_.path("w"));
    for (int i = 0; i < 12; ++i) {
      const std::string n = std::to_string(i);
      write(layout.plugin / ("lib/old-" + n + ".js"), "old " + n);
      write(layout.plugin / ("shared/" + n + ".txt"), "old shared " + n);
      write(layout.backup / ("lib/new-" + n + ".js"), "new " + n);
      write(layout.backup / ("shared/" + n + ".txt"), "new shared " + n);
      write(layout.backup / ("node_modules/dep-" + n + "/index.js"), "dep " + n);
    }
    fs::create_directories(layout.backup / "node_modules/.bin");
    fs::create_symlink("../dep-1/index.js", layout.backup / "node_modules/.bin/dep");
    write(layout.plugin / "package.json", R"({"version":"2.0.0"})");
    write(layout.backup / "package.json", R"({"version":"1.0.0"})");
    if (core) write(layout.backup.parent_path() / "other_20240101_000000/keep", "another backup");
  }

  static void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }

  std::vector<std::string> driver_args(const Layout& layout) const {
    return {RESTORE_KILL_DRIVER, layout.plugin_directory.string(), layout.plugin.string(), layout.backup.string(),
            "zyq-x"};
  }

  bool has_marked_old_folder(const Layout& layout) const {
    for (const auto& entry : fs::directory_iterator(layout.plugin.parent_path())) {
      if (entry.path().filename().string().ends_with(".old")) return true;
    }
    return false;
  }

  // What a core folder must hold after any kill: every backup, wherever the
  // interrupted restore left them, once the next backup listing or restore
  // has gathered them. Where folders cannot be swapped in one step
  // (Swaps::Refused), the plugin folder may be missing right after a kill,
  // with the old folder aside under its marked name; the next start's
  // clean-up must then make it whole again.
  enum class Swaps { Allowed, Refused };
  void sweep(const Layout& layout, bool core, Swaps swaps = Swaps::Allowed) {
    std::optional<test::ScopedEnv> preload;
    if (swaps == Swaps::Refused) preload.emplace("LD_PRELOAD", REFUSE_RENAME_FLAGS);
    write_trees(layout, core);
    const std::string skip = core ? ".updater_backups" : "";
    const Tree old_tree = tree_of(layout.plugin, skip);
    const Tree new_tree = tree_of(layout.backup);
    const test::TracedRun full = test::run_traced(driver_args(layout), true);
    ASSERT_EQ(full.exit_code, 0);
    ASSERT_EQ(tree_of(layout.plugin, skip), new_tree);
    ASSERT_GT(full.calls_after_mark, 20);

    for (long point : test::kill_points(full.calls_after_mark)) {
      SCOPED_TRACE("killed at system call " + std::to_string(point) + " of " + std::to_string(full.calls_after_mark));
      write_trees(layout, core);
      const test::TracedRun cut = test::run_traced(driver_args(layout), true, point);
      // A run may make a few calls fewer than the counted one (a copy that
      // needed one write less) and finish before the last points.
      if (!cut.killed) {
        ASSERT_EQ(cut.exit_code, 0);
      }
      if (swaps == Swaps::Refused) {
        ASSERT_TRUE(fs::is_directory(layout.plugin) || has_marked_old_folder(layout))
            << "the plugin folder is missing and no marker says why";
        ASSERT_EQ(test::run_traced({RESTORE_KILL_DRIVER, "--clean-up", layout.plugin_directory.string()}, false).exit_code,
                  0);
      }
      ASSERT_TRUE(fs::is_directory(layout.plugin)) << "the plugin folder is missing";
      const Tree now = tree_of(layout.plugin, skip);
      ASSERT_TRUE(now == old_tree || now == new_tree) << "a mix of old and new";

      // The next restore finishes the job and nothing is left lying around.
      const test::TracedRun again = test::run_traced(driver_args(layout), false);
      ASSERT_EQ(again.exit_code, 0);
      EXPECT_EQ(tree_of(layout.plugin, skip), new_tree);
      for (const auto& entry : fs::directory_iterator(layout.plugin.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().find(".replace-") != std::string::npos) << entry.path();
      }
      if (core) {
        EXPECT_TRUE(fs::exists(layout.backup / "package.json"));
        EXPECT_TRUE(fs::exists(layout.backup.parent_path() / "other_20240101_000000/keep"));
      }
    }
  }

  test::TempHome home_;
};

TEST_F(RestoreKillPoints, PluginFolderIsOldOrRestoredAtEveryKillPoint) {
  const fs::path dir = home_.path("w/plugins");
  sweep({dir, dir / "node_modules/zyq-x", dir / ".updater_backups/zyq-x_20240101_000000"}, false);
}

TEST_F(RestoreKillPoints, TheCoreFolderKeepsItsBackupsAtEveryKillPoint) {
  const fs::path dir = home_.path("w/profile");
  sweep({dir, dir, dir / ".updater_backups/zyq-x_20240101_000000"}, true);
}

TEST_F(RestoreKillPoints, WithoutOneStepSwapsTheNextStartMakesThePluginFolderWhole) {
  const fs::path dir = home_.path("w/plugins");
  sweep({dir, dir / "node_modules/zyq-x", dir / ".updater_backups/zyq-x_20240101_000000"}, false, Swaps::Refused);
}

TEST_F(RestoreKillPoints, WithoutOneStepSwapsTheCoreFolderKeepsItsBackups) {
  const fs::path dir = home_.path("w/profile");
  sweep({dir, dir, dir / ".updater_backups/zyq-x_20240101_000000"}, true, Swaps::Refused);
}

}  // namespace
}  // namespace zyq::updates
