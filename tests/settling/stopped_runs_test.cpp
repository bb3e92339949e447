#include "settling/stopped_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_tools/digests.h"
#include "folder_tools/install_lock.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "support/archive_builder.h"
#include "support/npm_cache_builder.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::settling {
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

  settle_stopped_runs({home.path("plugins")}, npm_profile::RecordSources{});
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
// A place that is itself the folder a replace swaps (an agent core's whole
// folder, restored where folders cannot be swapped in one step), stopped
// between the replace's two renames: nothing stands at its name. The start
// finishes the swap, or puts the old folder back, with its backups.
TEST(InterruptedWork, TheNextStartMakesWholeAPlaceAReplaceLeftMissing) {
  for (const bool staged_present : {true, false}) {
    SCOPED_TRACE(staged_present ? "staged copy present" : "old folder alone");
    test::TempHome home;
    home.write("w/.core.replace-Ab12Cd.old/VERSION", "1.0.0");
    home.write("w/.core.replace-Ab12Cd.old/.updater_backups/core_20240101_000000/VERSION", "0.9.0");
    if (staged_present) home.write("w/.core.replace-Ab12Cd/VERSION", "2.0.0");

    settle_stopped_runs({home.path("w/core/")}, npm_profile::RecordSources{});

    EXPECT_EQ(home.read("w/core/VERSION"), staged_present ? "2.0.0" : "1.0.0");
    EXPECT_EQ(home.read("w/core/.updater_backups/core_20240101_000000/VERSION"), "0.9.0");
    EXPECT_EQ(names_in(home.path("w")), std::vector<std::string>{"core"});
  }
}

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

  settle_stopped_runs({home.path("plugins")}, npm_profile::RecordSources{});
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
      auto lock = folder_tools::lock_install_target(home.path("plugins"), std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      hold = std::move(*lock);
    } else if (c.held == Held::backup) {
      auto lock = platform::FileLock::hold_folder(home.path("plugins/.updater_backups/zyq-a_20240101_000000"),
                                                  std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      hold = std::move(*lock);
    }
    settle_stopped_runs({home.path("plugins")}, npm_profile::RecordSources{});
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
    settle_stopped_runs({home.path("plugins")}, npm_profile::RecordSources{});
    const bool exists = fs::exists(home.path(c.file));
    EXPECT_EQ(!exists, c.removed);
    if (exists) {
      EXPECT_EQ(home.read(c.file), c.content);
    }
  }
}

// A kill right after an update's folder swap, and the program links a
// killed records step was making, in a profile of a folder of profiles that
// lies outside the home's product folder: the next start makes npm's files
// name the version the folder holds and removes the temporary link, as it
// does in the plugin folder itself.
TEST(InterruptedWork, TheNextStartSettlesNpmWorkInEveryProfileTheWalkReads) {
  test::TempHome home;
  const std::string profile = "data/zyq/profiles/web/";
  const std::string root = R"("name": "web", "version": "1.0.0", "dependencies": {"zyq-b": "^1.0.0"})";
  home.write(profile + "package.json", "{" + root + "}");
  home.write(profile + "package-lock.json", R"({"name": "web", "version": "1.0.0", "lockfileVersion": 3,
    "requires": true, "packages": {"": {)" + root + R"(}, "node_modules/zyq-b": {"version": "1.0.0"}}})");
  home.write(profile + "node_modules/.package-lock.json", R"({"name": "web", "version": "1.0.0",
    "lockfileVersion": 3, "requires": true, "packages": {"node_modules/zyq-b": {"version": "1.0.0"}}})");
  home.write(profile + "node_modules/zyq-b/package.json", R"({"name": "zyq-b", "version": "2.0.0"})");
  // The journal of the update: the folder it saw before is gone.
  home.write(profile + "node_modules/.zyq-b.npm-journal.json",
             R"({"change": "update", "before": {"device": 1, "inode": 1}, "version": "2.0.0",
                 "resolved": null, "integrity": null, "backup": ""})");
  fs::create_directories(home.path(profile + "node_modules/.bin"));
  fs::create_symlink("../zyq-b/cli.js", home.path(profile + "node_modules/.bin/.zyq-b.0123456789abcdef.tmp"));

  settle_stopped_runs({home.path("data/zyq/profiles")}, npm_profile::RecordSources{});
  EXPECT_EQ(names_in(home.path(profile + "node_modules")), (std::vector<std::string>{".bin", ".package-lock.json", "zyq-b"}));
  EXPECT_EQ(names_in(home.path(profile + "node_modules/.bin")), std::vector<std::string>{});
  const auto json = [&](const std::string& file) { return nlohmann::json::parse(home.read(profile + file)); };
  EXPECT_EQ(json("package.json")["dependencies"]["zyq-b"], "^2.0.0");
  EXPECT_EQ(json("package-lock.json")["packages"]["node_modules/zyq-b"]["version"], "2.0.0");
  EXPECT_EQ(json("node_modules/.package-lock.json")["packages"]["node_modules/zyq-b"]["version"], "2.0.0");
}

// Every npm run of ours keeps node_modules and npm's files as an undo copy
// with a journal before npm starts. Whatever moment a kill stopped the run
// at, the next start puts the copy back whole or, where npm never started,
// leaves the profile alone, and removes the copy; a journal and a copy are
// acted on only where they are ours and name what stands on disk (else
// they stay as found), a link is never moved in, and a copy a running
// program holds stays; in the
// plugin folder itself, in a profile of a folder of profiles, and in a
// plugin folder reached through a link alike.
TEST(InterruptedWork, TheNextStartPutsBackWhatAStoppedNpmRunChanged) {
  enum class Stop { copying, npm_running, package_back, moved_aside, lock_back };
  struct Case {
    std::string name;
    Stop stop;
    bool put_back;  // the profile is as before the run afterwards
    std::function<void(test::TempHome&, const std::string& copy)> tamper = [](test::TempHome&, const std::string&) {};
    bool held = false;
    // No record of ours: the copy stays as found, and so does the profile.
    bool left_as_found = false;
  };
  const std::vector<Case> cases = {
      {"the copy was being made", Stop::copying, false},
      {"npm was running", Stop::npm_running, true},
      {"the package was back, npm's files not", Stop::package_back, true},
      {"npm's package was moved aside, the copy's not yet in", Stop::moved_aside, true},
      {"the package and the lock were back", Stop::lock_back, true},
      {"a journal naming another node_modules", Stop::npm_running, false,
       [](test::TempHome& home, const std::string& copy) {
         home.write(copy + "undo-journal.json",
                    R"({"modules": [1, 2], "packages": [], "files": {"package.json": {"sha256": ")" +
                        folder_tools::sha256_text("old package") + R"("}}})");
       },
       false, true},
      {"a journal that does not read", Stop::npm_running, false,
       [](test::TempHome& home, const std::string& copy) { home.write(copy + "undo-journal.json", "{"); }},
      {"a journal that is a link", Stop::npm_running, false,
       [](test::TempHome& home, const std::string& copy) {
         fs::rename(home.path(copy + "undo-journal.json"), home.path("elsewhere.json"));
         fs::create_symlink(home.path("elsewhere.json"), home.path(copy + "undo-journal.json"));
       }},
      {"a copy whose node_modules is a link", Stop::npm_running, false,
       [](test::TempHome& home, const std::string& copy) {
         // The journal names the folder the link leads to.
         fs::rename(home.path(copy + "node_modules"), home.path("planted"));
         fs::create_symlink(home.path("planted"), home.path(copy + "node_modules"));
       },
       false, true},
      {"a copy a running program holds", Stop::npm_running, false,
       [](test::TempHome&, const std::string&) {}, true},
  };
  struct Place {
    std::string directory;  // the folder the start is given
    std::string profile;    // the profile's real folder
  };
  for (const Place& place : {Place{"p", "p"}, Place{"profiles", "profiles/web"}, Place{"linked", "real/p"}}) {
    SCOPED_TRACE(place.directory);
    const std::string& p = place.profile;
    const std::string copy = p + "/.npm-stage-Ab12Cd/";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      test::TempHome home;
      // npm's cache holds the tarball of the package it added.
      const test::ScopedEnv cache("npm_config_cache", home.path("npm-cache").string());
      test::cache_npm_tarball(home.path("npm-cache/_cacache"), "http://127.0.0.1:9/b/-/b-1.0.0.tgz",
                              test::tgz_bytes({test::file_entry("package/package.json", "npm b")}));
      // Before the run: a package.json, a lock, and a package.
      home.write(copy + "package.json", "old package");
      home.write(copy + "package-lock.json", "old lock");
      home.write(copy + "node_modules/a/package.json", "old a");
      // What npm left: new files, a lock file it made, a package it added.
      home.write(p + "/package.json", "npm package");
      home.write(p + "/package-lock.json", "npm lock");
      home.write(p + "/npm-shrinkwrap.json", "npm shrinkwrap");
      home.write(p + "/node_modules/a/package.json", "npm a");
      home.write(p + "/node_modules/b/package.json", "npm b");
      if (place.directory == "linked") fs::create_symlink(home.path("real/p"), home.path("linked"));
      if (c.stop != Stop::copying) {
        const auto modules = platform::file_identity(home.path(copy + "node_modules"));
        const auto kept_a = platform::file_identity(home.path(copy + "node_modules/a"));
        // The package folder as it stood before npm replaced it is gone.
        home.write(copy + "undo-journal.json",
                   nlohmann::json{{"modules", {modules->device, modules->inode}},
                                  {"packages", {{{"path", "node_modules/a"},
                                                 {"live", {modules->device, 1}},
                                                 {"copy", {kept_a->device, kept_a->inode}}}}},
                                  {"files", {{"package.json", {{"sha256", folder_tools::sha256_text("old package")}}},
                                             {"package-lock.json", {{"sha256", folder_tools::sha256_text("old lock")}}},
                                             {"npm-shrinkwrap.json", nullptr}}}}
                       .dump());
      }
      if (c.stop == Stop::package_back || c.stop == Stop::lock_back || c.stop == Stop::moved_aside) {
        fs::create_directories(home.path(copy + "npm-tree"));
        fs::rename(home.path(p + "/node_modules/a"), home.path(copy + "npm-tree/0"));
      }
      if (c.stop == Stop::package_back || c.stop == Stop::lock_back) {
        fs::rename(home.path(copy + "node_modules/a"), home.path(p + "/node_modules/a"));
      }
      if (c.stop == Stop::lock_back) fs::rename(home.path(copy + "package-lock.json"), home.path(p + "/package-lock.json"));
      c.tamper(home, copy);
      std::optional<platform::FileLock> hold;
      if (c.held) {
        auto lock = platform::FileLock::hold_folder(home.path(copy), std::chrono::milliseconds(0));
        ASSERT_TRUE(lock);
        hold = std::move(*lock);
      }

      settle_stopped_runs({home.path(place.directory)}, npm_profile::RecordSources{});
      if (c.put_back) {
        EXPECT_EQ(home.read(p + "/node_modules/a/package.json"), "old a");
        EXPECT_EQ(names_in(home.path(p + "/node_modules")), std::vector<std::string>{"a"});
        EXPECT_EQ(home.read(p + "/package-lock.json"), "old lock");
        EXPECT_EQ(home.read(p + "/package.json"), "old package");
      } else {
        EXPECT_EQ(home.read(p + "/node_modules/a/package.json"), "npm a");
        EXPECT_EQ(home.read(p + "/package-lock.json"), "npm lock");
        EXPECT_EQ(home.read(p + "/package.json"), "npm package");
      }
      std::vector<std::string> left = {"node_modules", "package-lock.json", "package.json"};
      if (!c.put_back) left.insert(left.begin() + 1, "npm-shrinkwrap.json");
      if (c.held || c.left_as_found) left.insert(left.begin(), ".npm-stage-Ab12Cd");
      EXPECT_EQ(names_in(home.path(p)), left);
    }
  }
}

// npm writes through a linked package.json, and so does the put-back: the
// link stays and the file it leads to holds what it held before the run.
TEST(InterruptedWork, APutBackWritesThroughALinkedPackageJson) {
  test::TempHome home;
  const std::string copy = "p/.npm-stage-Ab12Cd/";
  home.write("dotfiles/package.json", "npm package");
  home.write(copy + "package.json", "old package");
  home.write("p/node_modules/a/package.json", "npm a");
  home.write(copy + "node_modules/a/package.json", "old a");
  fs::create_symlink("../dotfiles/package.json", home.path("p/package.json"));
  const auto id = platform::file_identity(home.path(copy + "node_modules"));
  const auto kept_a = platform::file_identity(home.path(copy + "node_modules/a"));
  home.write(copy + "undo-journal.json",
             nlohmann::json{{"modules", {id->device, id->inode}},
                            {"packages", {{{"path", "node_modules/a"},
                                           {"live", {id->device, 1}},
                                           {"copy", {kept_a->device, kept_a->inode}}}}},
                            {"files", {{"package.json", {{"sha256", folder_tools::sha256_text("old package")},
                                                         {"link", "../dotfiles/package.json"}}},
                                       {"package-lock.json", nullptr},
                                       {"npm-shrinkwrap.json", nullptr}}}}
                 .dump());

  settle_stopped_runs({home.path("p")}, npm_profile::RecordSources{});
  EXPECT_TRUE(fs::is_symlink(home.path("p/package.json")));
  EXPECT_EQ(fs::read_symlink(home.path("p/package.json")), "../dotfiles/package.json");
  EXPECT_EQ(home.read("dotfiles/package.json"), "old package");
  EXPECT_EQ(home.read("p/node_modules/a/package.json"), "old a");
  EXPECT_EQ(names_in(home.path("p")), (std::vector<std::string>{"node_modules", "package.json"}));
}

}  // namespace
}  // namespace zyq::settling
