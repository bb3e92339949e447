#include "updates/interrupted_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "updates/install_lock.h"
#include "support/temp_home.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// What killed runs leave in a plugin directory: a staged update beside a
// package in node_modules and in a scope, an unfinished backup, empty lock
// files of earlier versions, an update's download in the temporary folder,
// and the private folder of a registry login. The next start removes all of
// it and keeps every plugin; what a running copy still holds stays.
TEST(InterruptedWork, TheNextStartRemovesWhatKilledRunsLeft) {
  test::TempHome home;
  home.write("plugins/package.json", "{}");
  home.write("plugins/.updater-install.lock", "");
  home.write("plugins/node_modules/zyq-a/package.json", "a");
  home.write("plugins/node_modules/.zyq-a.replace-Ab12Cd/package.json", "staged a");
  home.write("plugins/node_modules/@s/b/package.json", "b");
  home.write("plugins/node_modules/@s/.b.replace-Cd34Ef/package.json", "staged b");
  home.write("plugins/node_modules/.zyq-a.replace.lock", "");
  home.write("plugins/node_modules/.zyq-a.updater-claim", "");
  home.write("plugins/.updater_backups/zyq-a_20240101_000000/package.json", "backup");
  home.write("plugins/.updater_backups/.partial-zyq-a-Gh56Ij/package.json", "half");
  home.write("plugins/.updater_backups/.partial-zyq-a-Kl78Mn/package.json", "being written");
  home.write("tmp/zyq_update_Op90Qr/zyq_update_zyq-a.tgz", "download");
  home.write("tmp/zyq_update_St12Uv/zyq_update_zyq-b.tgz", "being downloaded");
  home.write("tmp/other/keep", "not ours");
  home.write("runtime/zyq-npm-Wx12Yz/npmrc", "a killed run's login");
  home.write("runtime/zyq-npm-Za34Bc/npmrc", "a running npm's login");
  for (const char* folder : {"runtime/zyq-npm-Wx12Yz", "runtime/zyq-npm-Za34Bc"}) {
    fs::permissions(home.path(folder), fs::perms::owner_all);
  }

  const auto kNow = std::chrono::milliseconds(0);
  auto backing_up = platform::FileLock::hold_folder(home.path("plugins/.updater_backups/.partial-zyq-a-Kl78Mn"), kNow);
  auto downloading = platform::FileLock::hold_folder(home.path("tmp/zyq_update_St12Uv"), kNow);
  auto logging_in = platform::FileLock::hold_folder(home.path("runtime/zyq-npm-Za34Bc"), kNow);
  ASSERT_TRUE(backing_up && downloading && logging_in);

  clean_up_interrupted_work({home.path("plugins")}, npm_profile::RecordSources{});
  EXPECT_EQ(names_in(home.path("plugins")),
            (std::vector<std::string>{".updater_backups", "node_modules", "package.json"}));
  EXPECT_EQ(names_in(home.path("plugins/node_modules")), (std::vector<std::string>{"@s", "zyq-a"}));
  EXPECT_EQ(names_in(home.path("plugins/node_modules/@s")), std::vector<std::string>{"b"});
  EXPECT_EQ(home.read("plugins/node_modules/zyq-a/package.json"), "a");
  EXPECT_EQ(names_in(home.path("plugins/.updater_backups")),
            (std::vector<std::string>{".partial-zyq-a-Kl78Mn", "zyq-a_20240101_000000"}));
  EXPECT_EQ(names_in(home.tmp_dir()), (std::vector<std::string>{"other", "zyq_update_St12Uv"}));
  EXPECT_FALSE(fs::exists(home.path("runtime/zyq-npm-Wx12Yz")));
  EXPECT_EQ(home.read("runtime/zyq-npm-Za34Bc/npmrc"), "a running npm's login");
}

// A killed apply leaves the new tree it was building beside a plugin
// folder, wherever the scan's walk reads plugin folders: in a group's
// folder, in a group it made for a new plugin, in the node_modules and the
// plugin-sources of a profile inside the product's folder of profiles. The
// next start removes every one and keeps the plugins.
TEST(InterruptedWork, TheNextStartClearsStagedTreesWhereverTheWalkReadsPluginFolders) {
  test::TempHome home;
  const std::string a = R"({"id": "zyq-a", "name": "A"})";
  home.write("plugins/grp/a/plugin.manifest.json", a);
  home.write("plugins/grp/.a.replace-Ab12Cd/plugin.manifest.json", "staged over a plugin of a group");
  home.write("plugins/new/.n.replace-Cd34Ef/plugin.manifest.json", "staged for a new plugin of a new group");
  home.write("plugins/profiles/web/package.json", R"({"name": "web"})");
  home.write("plugins/profiles/web/node_modules/zyq-b/package.json", R"({"name": "zyq-b"})");
  home.write("plugins/profiles/web/node_modules/.zyq-b.replace-Ef56Gh/package.json", "staged in a profile");
  home.write("plugins/profiles/web/plugin-sources/.zyq-c.replace-Gh78Ij/package.json", "staged in its sources");

  clean_up_interrupted_work({home.path("plugins")}, npm_profile::RecordSources{});
  EXPECT_EQ(names_in(home.path("plugins/grp")), std::vector<std::string>{"a"});
  EXPECT_EQ(home.read("plugins/grp/a/plugin.manifest.json"), a);
  EXPECT_EQ(names_in(home.path("plugins/new")), std::vector<std::string>{});
  EXPECT_EQ(names_in(home.path("plugins/profiles/web/node_modules")), std::vector<std::string>{"zyq-b"});
  EXPECT_EQ(names_in(home.path("plugins/profiles/web/plugin-sources")), std::vector<std::string>{});
}

// Temporary files of atomic writes that a kill left: those of npm's files
// in a profile and of the records saved beside backups go, unless their
// writer may still be at work (it holds the profile's install lock, or the
// backup); temporary files of other files, and other names, stay.
TEST(InterruptedWork, TheNextStartRemovesTemporaryFilesNoWriterHolds) {
  enum class Held { nothing, profile, backup };
  struct Case {
    std::string file;
    Held held;
    bool removed;
    bool link = false;  // made as a link to a program, not as a file
  };
  const std::vector<Case> cases = {
      {"plugins/.package.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/.package-lock.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/node_modules/..package-lock.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/node_modules/..zyq-a.npm-journal.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/node_modules/@s/..b.npm-journal.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/.updater_backups/.zyq-a_20240101_000000.npm-records.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/.updater_backups/.gone_20240101_000000.npm-records.json.0123456789abcdef.tmp", Held::nothing, true},
      {"plugins/.package-lock.json.0123456789abcdef.tmp", Held::profile, false},
      {"plugins/node_modules/..package-lock.json.0123456789abcdef.tmp", Held::profile, false},
      {"plugins/.updater_backups/.zyq-a_20240101_000000.npm-records.json.0123456789abcdef.tmp", Held::backup, false},
      {"plugins/.notes.txt.0123456789abcdef.tmp", Held::nothing, false},
      {"plugins/.package.json.tmp", Held::nothing, false},
      {"plugins/.package.json.0123456789ABCDEF.tmp", Held::nothing, false},
      // A program link is made under a temporary name in node_modules/.bin
      // and renamed into place.
      {"plugins/node_modules/.bin/.zyq-a.0123456789abcdef.tmp", Held::nothing, true, true},
      {"plugins/node_modules/.bin/.zyq-a.0123456789abcdef.tmp", Held::profile, false, true},
      {"plugins/node_modules/.bin/.zyq-a.0123456789abcdef.tmp", Held::nothing, false},
      {"plugins/node_modules/.bin/zyq-a", Held::nothing, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempHome home;
    home.write("plugins/package.json", "{}");
    home.write("plugins/package-lock.json", "{}");
    home.write("plugins/node_modules/zyq-a/package.json", "a");
    home.write("plugins/node_modules/@s/b/package.json", "b");
    home.write("plugins/.updater_backups/zyq-a_20240101_000000/package.json", "backup");
    if (c.link) {
      fs::create_directories(home.path(c.file).parent_path());
      fs::create_symlink("../zyq-a/cli.js", home.path(c.file));
    } else {
      home.write(c.file, "half written");
    }
    std::optional<platform::FileLock> hold;
    if (c.held == Held::profile) {
      auto lock = lock_install_target(home.path("plugins"), std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      hold = std::move(*lock);
    } else if (c.held == Held::backup) {
      auto lock = platform::FileLock::hold_folder(home.path("plugins/.updater_backups/zyq-a_20240101_000000"),
                                                  std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      hold = std::move(*lock);
    }
    clean_up_interrupted_work({home.path("plugins")}, npm_profile::RecordSources{});
    EXPECT_EQ(!fs::exists(fs::symlink_status(home.path(c.file))), c.removed);
    EXPECT_EQ(home.read("plugins/package-lock.json"), "{}");
  }
}

// Earlier versions kept their locks in files of these names and never wrote
// into them: an empty one is such a lock, while one with content is a file of
// the user's that only shares the name, and stays as it is.
TEST(InterruptedWork, OnlyEmptyFilesPassForLocksOfEarlierVersions) {
  struct Case {
    std::string file;
    std::string content;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"plugins/node_modules/.notes.replace.lock", "", true},
      {"plugins/node_modules/.mydata.updater-claim", "", true},
      {"plugins/node_modules/@s/.b.replace.lock", "", true},
      {"plugins/.updater-install.lock", "", true},
      {"plugins/node_modules/.notes.replace.lock", "my notes", false},
      {"plugins/node_modules/.mydata.updater-claim", "my data", false},
      {"plugins/node_modules/@s/.b.replace.lock", "b's notes", false},
      {"plugins/.updater-install.lock", "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " holding \"" + c.content + "\"");
    test::TempHome home;
    home.write("plugins/package.json", "{}");
    home.write("plugins/node_modules/@s/b/package.json", "b");
    home.write(c.file, c.content);
    clean_up_interrupted_work({home.path("plugins")}, npm_profile::RecordSources{});
    const bool exists = fs::exists(home.path(c.file));
    EXPECT_EQ(!exists, c.removed);
    if (exists) {
      EXPECT_EQ(home.read(c.file), c.content);
    }
  }
}

}  // namespace
}  // namespace zyq::updates
