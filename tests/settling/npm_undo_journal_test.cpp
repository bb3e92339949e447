// The undo journal against what disks hold: every package entry the walk
// lists, on odd trees too, is written and read back as it stands; journals
// of the earlier shape are still acted on; an entry that took over a
// package's inode number at the package's own place is told apart by its
// birth time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_tools/digests.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "platform/whole_file.h"
#include "settling/npm_package_tree.h"
#include "settling/npm_undo_copy.h"
#include "settling/npm_undo_journal.h"
#include "settling/settle_undo_copies.h"
#include "support/later_removals.h"
#include "support/temp_home.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Names a node_modules may hold: plain and scoped packages, hidden ones,
// "node_modules" itself, a lone "@", and names that are not UTF-8 or hold
// bytes JSON must escape.
const std::vector<std::string> kNames = {
    "zyq-a", "zyq-b",        "@scope",       "@other",     "@",          "@@x",        ".hidden",
    ".bin",  "node_modules", "caf\xe9",      "\xff\xfe",   "half\xe4\xb8", "a b",      "tab\tname",
    "new\nline", "quote\"back\\slash", "\xe7\x94\xa8\xe6\x88\xb7", "%41", "@sc\xe9pe",
};

// A random small tree below `folder` (a node_modules or a scope folder):
// package folders, nested node_modules, links to folders inside and
// outside, dangling links and plain files.
void grow(const fs::path& folder, const fs::path& outside, int depth, std::mt19937& random) {
  fs::create_directories(folder);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::size_t count = pick(5);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path entry = folder / kNames[pick(kNames.size())];
    std::error_code ec;
    if (fs::exists(fs::symlink_status(entry, ec))) continue;
    switch (pick(depth > 0 ? 6 : 4)) {
      case 0:
        fs::create_symlink(outside, entry);
        break;
      case 1:
        fs::create_symlink("../nowhere", entry);
        break;
      case 2:
        std::ofstream(entry) << "a file";
        break;
      case 3:
        fs::create_directories(entry);
        std::ofstream(entry / "package.json") << "{}";
        break;
      case 4:
        // A package with a nested node_modules.
        grow(entry / "node_modules", outside, depth - 1, random);
        break;
      default:
        // A scope folder where the name is one; else a package folder.
        grow(entry, outside, depth - 1, random);
        break;
    }
  }
}

std::vector<std::string> paths_of(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> paths;
  for (const PackageEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

// Every entry the walk lists, whatever its name, round-trips through the
// journal an undo copy writes: a name the reader refused would make every
// journal of that profile unreadable, and a killed run would never be
// undone.
TEST(NpmUndoJournal, EveryEntryTheWalkListsIsWrittenAndReadBackWhole) {
  test::TempHome home;
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside / "node_modules" / "kept");
  std::mt19937 random(64);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("tree " + std::to_string(round));
    const fs::path profile = home.root() / ("p" + std::to_string(round));
    fs::create_directories(profile);
    std::ofstream(profile / "package.json") << R"({"name":"profile","private":true})";
    grow(profile / "node_modules", outside, 3, random);
    const std::vector<PackageEntry> listed = package_entries_in(profile);

    auto copy = NpmUndoCopy::keep(profile);
    ASSERT_TRUE(copy) << format_updater_error(copy.error());
    const auto text = platform::read_whole_file(copy->path() / "undo-journal.json", 64 * 1024 * 1024);
    ASSERT_TRUE(text);
    const auto journal = parse_undo_journal(*text);
    ASSERT_TRUE(journal) << *text;

    std::vector<std::string> read_back;
    for (std::size_t i = 0; i < journal->packages.size(); ++i) {
      const KeptPackage& package = journal->packages[i];
      read_back.push_back(package.path);
      if (i < listed.size() && listed[i].path == package.path) {
        EXPECT_EQ(package.live, listed[i].identity.inode) << package.path;
        EXPECT_EQ(package.live_born, listed[i].born) << package.path;
        EXPECT_TRUE(is_same_entry(copy->path() / package.path, package.copy, package.copy_born)) << package.path;
      }
    }
    EXPECT_EQ(read_back, paths_of(listed));
    EXPECT_EQ(parse_undo_journal(undo_journal_text(*journal)).has_value(), true);
    ASSERT_TRUE(copy->drop());
    ASSERT_TRUE(test::removals_finished_in(profile));
    fs::remove_all(profile);
  }
}

// What a journal of the earlier shape, naming entries by [device, inode]
// and keeping no beginning, says of one package npm replaced and one it
// added: the start acts on it as on one of today's.
TEST(NpmUndoJournal, AJournalOfTheEarlierShapeIsActedOn) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  const fs::path copy = profile / ".npm-stage-Old123";
  home.write("p/.npm-stage-Old123/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
  home.write("p/.npm-stage-Old123/node_modules/zyq-a/data.json", "the user's");
  const auto identity = [](const fs::path& path) {
    const auto found = platform::file_identity(path);
    return Json::array({found->device, found->inode});
  };
  // What npm left: zyq-a replaced by another folder, zyq-new added.
  home.write("p/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"2.0.0"})");
  home.write("p/node_modules/zyq-new/package.json", R"({"name":"zyq-new","version":"1.0.0"})");
  home.write("p/.npm-stage-Old123/undo-journal.json",
             Json{{"modules", identity(copy / "node_modules")},
                  {"packages", {{{"path", "node_modules/zyq-a"},
                                 {"live", {1, 2}},
                                 {"copy", identity(copy / "node_modules/zyq-a")}}}},
                  // Every journal of ours names npm's files at the top.
                  {"files", {{"package.json", nullptr}, {"package-lock.json", nullptr}, {"npm-shrinkwrap.json", nullptr}}}}
                 .dump());

  EXPECT_TRUE(settle_npm_undo_copies(profile));

  EXPECT_EQ(home.read("p/node_modules/zyq-a/package.json"), R"({"name":"zyq-a","version":"1.0.0"})");
  EXPECT_EQ(home.read("p/node_modules/zyq-a/data.json"), "the user's");
  EXPECT_FALSE(fs::exists(profile / "node_modules/zyq-new"));
  EXPECT_FALSE(fs::exists(copy));
}

// npm removed a package folder and extracted a new one at the same place,
// which took over the freed inode number: by birth time the put-back knows
// it is not the folder that stood there, and brings the copy's back.
TEST(NpmUndoJournal, AFolderThatTookOverAPackagesInodeNumberAtItsOwnPlaceIsNotThatPackage) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  const fs::path copy = profile / ".npm-stage-Ab12Cd";
  home.write("p/.npm-stage-Ab12Cd/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
  home.write("p/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"2.0.0"})");
  const fs::path npms = profile / "node_modules/zyq-a";
  const auto born = platform::birth_time_ns(npms);
  if (!born) GTEST_SKIP() << "this file system records no birth times";
  const auto inode = [](const fs::path& path) { return platform::file_identity(path)->inode; };
  // The run began as the copy was made, before npm's folder.
  UndoJournal journal{.modules = inode(copy / "node_modules"),
                      .modules_born = platform::birth_time_ns(copy / "node_modules"),
                      .began = platform::birth_time_ns(copy)};
  for (const char* name : {"package.json", "package-lock.json", "npm-shrinkwrap.json"}) {
    journal.files.push_back({.name = name});
  }
  // The folder that stood there had npm's folder's inode number, and was
  // born a second earlier.
  journal.packages.push_back({.path = "node_modules/zyq-a",
                              .live = inode(npms),
                              .copy = inode(copy / "node_modules/zyq-a"),
                              .live_born = *born - 1'000'000'000,
                              .copy_born = platform::birth_time_ns(copy / "node_modules/zyq-a")});
  home.write("p/.npm-stage-Ab12Cd/undo-journal.json", undo_journal_text(journal));

  EXPECT_TRUE(settle_npm_undo_copies(profile));

  EXPECT_EQ(home.read("p/node_modules/zyq-a/package.json"), R"({"name":"zyq-a","version":"1.0.0"})");
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace zyq::settling
