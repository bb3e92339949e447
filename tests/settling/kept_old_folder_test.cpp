// The old folder an update keeps beside a plugin while the new version's
// install scripts run, on real folders: the next start puts it back only
// where the update's record names it and the disk agrees, and whatever it
// would replace is moved aside, kept where it holds more than the update
// made; a running update never removes the plugin folder for a kept folder
// that cannot take its place.
#include "settling/kept_old_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "folder_tools/copy_tree.h"
#include "npm_profile/record_sources.h"
#include "settling/stopped_runs.h"
#include "support/temp_home.h"
#include "text/path_text.h"
#include "updates/tree_snapshot.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

std::vector<std::string> kept_aside_in(const fs::path& row) {
  std::vector<std::string> names = names_in(row);
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(".zyq-pathy.update-kept-"); });
  return names;
}

class KeptOldFolder : public testing::Test {
 protected:
  fs::path folder(const std::string& row) const { return home_.path(row + "/zyq-pathy"); }
  fs::path kept(const std::string& row) const { return home_.path(row + "/.zyq-pathy.update-old"); }

  void write_old(const std::string& row) {
    home_.write(row + "/zyq-pathy/package.json", R"({"name":"zyq-pathy","version":"1.0.0"})");
    home_.write(row + "/zyq-pathy/data/notes.txt", "the user's notes");
  }

  // The update's swap: the old folder kept beside the new tree, as a run
  // killed while the new version's scripts ran leaves it. The staged
  // replace is held while `during` runs, as the running update holds it.
  void swap_in_new(const std::string& row, const std::function<void()>& during = [] {}) {
    auto staged = folder_tools::StagedReplace::begin(folder(row));
    ASSERT_TRUE(staged);
    home_.write((staged->tree() / "package.json").lexically_relative(home_.root()).string(),
                R"({"name":"zyq-pathy","version":"1.1.0"})");
    home_.write((staged->tree() / "index.js").lexically_relative(home_.root()).string(), "module.exports = 'new';\n");
    ASSERT_TRUE(swap_keeping_old(*staged));
    during();
  }

  std::vector<settling::KeptUndoCopy> next_start() {
    return settle_stopped_runs({home_.path("plugins")}, npm_profile::RecordSources{}).kept_aside;
  }

  test::TempHome home_;
};

// What happened to the folders between a killed update and the next start.
struct AfterKill {
  std::string name;
  std::function<void(const fs::path& folder, const fs::path& kept)> change;
  enum { old_back, old_back_new_kept_aside, left_as_found } expect;
};

void PrintTo(const AfterKill& after, std::ostream* out) { *out << after.name; }

class KeptOldAtStart : public KeptOldFolder,
                       public testing::WithParamInterface<std::tuple<std::string, AfterKill>> {};

TEST_P(KeptOldAtStart, PutsBackOnlyWhatTheRecordNamesAndKeepsWhatTheUpdateDidNotMake) {
  const auto& [row, after] = GetParam();
  home_.write("plugins/package.json", R"({"name":"profile"})");
  write_old(row);
  const Tree old_tree = tree_of(folder(row));
  swap_in_new(row);
  const Tree new_tree = tree_of(folder(row));
  after.change(folder(row), kept(row));
  const Tree changed = tree_of(home_.path(row));

  const auto told = next_start();

  switch (after.expect) {
    case AfterKill::old_back:
      EXPECT_EQ(tree_of(folder(row)), old_tree);
      EXPECT_EQ(names_in(home_.path(row)), (row == "plugins" ? std::vector<std::string>{"package.json", "zyq-pathy"}
                                                             : std::vector<std::string>{"zyq-pathy"}));
      EXPECT_TRUE(told.empty());
      break;
    case AfterKill::old_back_new_kept_aside: {
      EXPECT_EQ(tree_of(folder(row)), old_tree);
      const auto aside = kept_aside_in(home_.path(row));
      ASSERT_EQ(aside.size(), 1u);
      const fs::path copy = home_.path(row + "/" + aside[0]);
      EXPECT_EQ(tree_of(copy)["saved.json"], "file 644 {\"saved\":true}");
      EXPECT_EQ(told, (std::vector<settling::KeptUndoCopy>{
                          {text::path_text(folder(row)), text::path_text(copy), std::string(kKeptUpdateFolder)}}));
      EXPECT_FALSE(fs::exists(kept(row)));
      EXPECT_FALSE(fs::exists(home_.path(row + "/.zyq-pathy.update-old.json")));
      break;
    }
    case AfterKill::left_as_found:
      EXPECT_EQ(tree_of(home_.path(row)), changed);
      EXPECT_TRUE(told.empty());
      break;
  }
  (void)new_tree;
}

const AfterKill kAfterKill[] = {
    {"NothingWrittenSince", [](const fs::path&, const fs::path&) {}, AfterKill::old_back},
    {"KilledBetweenTheTwoRenames",
     [](const fs::path& folder, const fs::path&) {
       fs::rename(folder, folder.parent_path() / ".zyq-pathy.replace-Zz99Zz");
     },
     AfterKill::old_back},
    {"KilledBeforeTheOldFolderMoved",
     [](const fs::path& folder, const fs::path& kept) {
       fs::remove_all(folder);
       fs::rename(kept, folder);
     },
     AfterKill::old_back},
    // Nothing of what the update placed is lost when its tree goes: a
    // touch, a change of mode and the same bytes saved again through a new
    // file are no later work.
    {"TouchedChmoddedAndSavedWithTheSameBytes",
     [](const fs::path& folder, const fs::path&) {
       fs::last_write_time(folder / "package.json", fs::file_time_type::clock::now() + std::chrono::hours(1));
       fs::permissions(folder / "package.json", fs::perms::owner_exec, fs::perm_options::add);
       std::ofstream(folder / "index.js.new") << "module.exports = 'new';\n";
       fs::rename(folder / "index.js.new", folder / "index.js");
     },
     AfterKill::old_back},
    {"DataSavedIntoTheNewFolder",
     [](const fs::path& folder, const fs::path&) {
       std::ofstream(folder / "saved.json") << R"({"saved":true})";
     },
     AfterKill::old_back_new_kept_aside},
    {"AFileOfTheNewTreeRewrittenAndDataSaved",
     [](const fs::path& folder, const fs::path&) {
       std::ofstream(folder / "index.js") << "module.exports = 'changed';\n";
       std::ofstream(folder / "saved.json") << R"({"saved":true})";
     },
     AfterKill::old_back_new_kept_aside},
    // The update finished later by another run, then data written: the old
    // folder must never come back over it.
    {"TheFolderUpdatedAgainSince",
     [](const fs::path& folder, const fs::path&) {
       fs::remove_all(folder);
       fs::create_directories(folder);
       std::ofstream(folder / "package.json") << R"({"name":"zyq-pathy","version":"1.1.0"})";
       std::ofstream(folder / "written-after.txt") << "later";
     },
     AfterKill::left_as_found},
    {"TheKeptFolderReplacedByAnotherOfItsName",
     [](const fs::path&, const fs::path& kept) {
       fs::remove_all(kept);
       fs::create_directories(kept);
       std::ofstream(kept / "package.json") << R"({"name":"zyq-pathy","version":"0.9.0"})";
     },
     AfterKill::left_as_found},
    {"TheRecordGone",
     [](const fs::path& folder, const fs::path&) {
       fs::remove(folder.parent_path() / ".zyq-pathy.update-old.json");
     },
     AfterKill::left_as_found},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeptOldAtStart,
                         testing::Combine(testing::Values("plugins", "plugins/node_modules"),
                                          testing::ValuesIn(kAfterKill)),
                         [](const auto& info) {
                           const std::string row = std::get<0>(info.param) == "plugins" ? "PlainFolder" : "Profile";
                           return row + std::get<1>(info.param).name;
                         });

// Names made by hand, or brought back by restoring a copy, are no record of
// ours: the start leaves them and what they stand beside as found.
TEST_F(KeptOldFolder, PlantedNamesAreLeftAsFound) {
  home_.write("plugins/package.json", R"({"name":"profile"})");
  home_.write("plugins/zyq-plain/index.js", "plain, with data");
  home_.write("plugins/.zyq-plain.update-old/index.js", "planted beside a plain plugin");
  home_.write("plugins/node_modules/zyq-pkg/package.json", R"({"name":"zyq-pkg","version":"2.0.0"})");
  home_.write("plugins/node_modules/.zyq-pkg.update-old/package.json", R"({"name":"zyq-pkg","version":"1.0.0"})");
  home_.write("plugins/.updater_backups/zyq-pkg_20240101_000000/package.json", "a backup");
  home_.write("plugins/..updater_backups.update-old/empty", "");
  home_.write("plugins/.node_modules.update-old/other/package.json", "{}");
  // A record planted beside a kept folder it never named.
  home_.write("plugins/.zyq-plain.update-old.json",
              R"({"row":{"device":1,"inode":2},"kept":{"device":1,"inode":3},"placed":{"device":1,"inode":4},)"
              R"("begun_ns":0,"tree":""})");
  const Tree before = tree_of(home_.path("plugins"));
  EXPECT_TRUE(next_start().empty());
  EXPECT_EQ(tree_of(home_.path("plugins")), before);
}

// A copy of the plugin directory taken while an update was stopped, record
// and all, restored elsewhere: the record names entries of the original.
TEST_F(KeptOldFolder, ACopyRestoredFromMidUpdateIsLeftAsFound) {
  write_old("original");
  swap_in_new("original");
  fs::copy(home_.path("original"), home_.path("plugins"), fs::copy_options::recursive);
  const Tree before = tree_of(home_.path("plugins"));
  EXPECT_TRUE(next_start().empty());
  EXPECT_EQ(tree_of(home_.path("plugins")), before);
}

// While the update runs, its kept folder vanishes (someone removed it, or
// another copy of the program put it back): the plugin folder is never
// removed for it, and the outcome says what holds.
TEST_F(KeptOldFolder, ARunningUpdateWhoseKeptFolderWentNeverRemovesThePlugin) {
  // After a failed script the update puts the old folder back; after the
  // scripts ran it drops it.
  for (const bool scripts_failed : {true, false}) {
    SCOPED_TRACE(scripts_failed ? "putting back" : "dropping");
    fs::remove_all(home_.path("plugins"));
    write_old("plugins");
    swap_in_new("plugins", [&] {
      const Tree new_tree = tree_of(folder("plugins"));
      fs::remove_all(kept("plugins"));
      EXPECT_FALSE(kept_old_waits(folder("plugins")));
      if (scripts_failed) {
        auto back = put_kept_old_back(folder("plugins"));
        ASSERT_FALSE(back);
        EXPECT_NE(back.error().payload.find("已不在或不是本次更新留存的"), std::string::npos) << back.error().payload;
      } else {
        // The new tree stands and nothing is left to drop: the update is
        // done.
        EXPECT_TRUE(drop_kept_old(folder("plugins")));
      }
      EXPECT_EQ(tree_of(folder("plugins")), new_tree);
    });
    EXPECT_EQ(names_in(home_.path("plugins")), std::vector<std::string>{"zyq-pathy"});
  }
}

TEST_F(KeptOldFolder, ARunningUpdateWhoseOldFolderWasPutBackUnderItLeavesIt) {
  write_old("plugins");
  const Tree old_tree = tree_of(folder("plugins"));
  swap_in_new("plugins", [&] {
    fs::remove_all(folder("plugins"));
    fs::rename(kept("plugins"), folder("plugins"));
    EXPECT_FALSE(kept_old_waits(folder("plugins")));
    auto dropped = drop_kept_old(folder("plugins"));
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().payload.find("已被其他程序改动，更新未完成"), std::string::npos) << dropped.error().payload;
    EXPECT_EQ(tree_of(folder("plugins")), old_tree);
  });
  EXPECT_EQ(names_in(home_.path("plugins")), std::vector<std::string>{"zyq-pathy"});
}

// Someone else put a folder at the plugin's name during the update; the
// update's put-back keeps it aside and says where.
TEST_F(KeptOldFolder, ARunningPutBackKeepsAsideAFolderItDidNotPlace) {
  write_old("plugins");
  const Tree old_tree = tree_of(folder("plugins"));
  swap_in_new("plugins", [&] {
    fs::remove_all(folder("plugins"));
    home_.write("plugins/zyq-pathy/theirs.txt", "theirs");
    ASSERT_TRUE(kept_old_waits(folder("plugins")) == false);
    auto back = put_kept_old_back(folder("plugins"));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->kept_aside);
    EXPECT_EQ(tree_of(*back->kept_aside)["theirs.txt"], "file 644 theirs");
    EXPECT_EQ(tree_of(folder("plugins")), old_tree);
  });
}

}  // namespace
}  // namespace zyq::settling
