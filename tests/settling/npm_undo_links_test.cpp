// Journals planted beside a profile while the program is down, naming paths
// below a link (an `npm link`ed package, a link in the copy, a linked
// node_modules): the start follows none of them, so nothing outside the
// profile moves, into the copy or into the profile, and leaves the planted
// copy as found.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "folder_tools/digests.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "settling/npm_undo_copy.h"
#include "settling/npm_undo_journal.h"
#include "settling/settle_undo_copies.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

std::uint64_t inode_of(const fs::path& path) { return platform::file_identity(path)->inode; }

KeptPackage kept(const std::string& path, const fs::path& copy_entry) {
  return {.path = path, .live = 1, .copy = inode_of(copy_entry), .copy_born = platform::birth_time_ns(copy_entry)};
}

TEST(NpmUndoLinks, APlantedJournalNamingAPathBelowALinkMovesNothingOutsideTheProfile) {
  struct Case {
    std::string name;
    // Lays out the profile, the copy and what lies outside; the journal.
    std::function<UndoJournal(const test::TempHome& home, const fs::path& copy)> plant;
  };
  const std::vector<Case> cases = {
      {"a package below an npm-linked package of the profile",
       [](const test::TempHome& home, const fs::path& copy) {
         home.write("outside/linked/node_modules/zyq-x/data.json", "elsewhere");
         fs::create_symlink(home.root() / "outside/linked", home.root() / "p/node_modules/linked");
         home.write("p/.npm-stage-Ab12Cd/node_modules/linked/node_modules/zyq-x/package.json", "planted");
         UndoJournal journal{.modules = inode_of(copy / "node_modules")};
         journal.packages.push_back(kept("node_modules/linked/node_modules/zyq-x", copy / "node_modules/linked/node_modules/zyq-x"));
         return journal;
       }},
      {"a package below a link in the copy",
       [](const test::TempHome& home, const fs::path& copy) {
         home.write("outside/other/node_modules/zyq-z/data.json", "elsewhere");
         fs::create_directories(copy / "node_modules");
         fs::create_symlink(home.root() / "outside/other", copy / "node_modules/zyq-y");
         UndoJournal journal{.modules = inode_of(copy / "node_modules")};
         journal.packages.push_back(kept("node_modules/zyq-y/node_modules/zyq-z", copy / "node_modules/zyq-y/node_modules/zyq-z"));
         return journal;
       }},
      {"npm's lock file below a linked node_modules",
       [](const test::TempHome& home, const fs::path& copy) {
         home.write("outside/modules/.package-lock.json", "elsewhere");
         fs::remove_all(home.root() / "p/node_modules");
         fs::create_symlink(home.root() / "outside/modules", home.root() / "p/node_modules");
         home.write("p/.npm-stage-Ab12Cd/node_modules/.package-lock.json", "planted");
         UndoJournal journal{.modules = inode_of(copy / "node_modules")};
         journal.files.push_back({.name = "node_modules/.package-lock.json",
                                  .existed = true,
                                  .sha256 = folder_tools::sha256_text("planted")});
         return journal;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path profile = home.root() / "p";
    const fs::path copy = profile / ".npm-stage-Ab12Cd";
    home.write("p/package.json", R"({"name":"profile","private":true})");
    home.write("p/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
    fs::create_directories(copy);
    fs::create_directories(home.root() / "outside");
    UndoJournal journal = c.plant(home, copy);
    for (const char* name : {"package.json", "package-lock.json", "npm-shrinkwrap.json"}) {
      journal.files.push_back({.name = name});
    }
    // Nothing that stands was made during the run: what moves, moves only
    // by the paths the journal names.
    journal.began = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                        .count();
    std::ofstream(copy / "undo-journal.json") << undo_journal_text(journal);
    const auto outside = updates_test::tree_of(home.root() / "outside");
    const auto before = updates_test::tree_of(profile, ".npm-stage-Ab12Cd");

    EXPECT_TRUE(settle_npm_undo_copies(profile));

    EXPECT_EQ(updates_test::tree_of(home.root() / "outside"), outside);
    EXPECT_EQ(updates_test::tree_of(profile, ".npm-stage-Ab12Cd"), before);
    // No record of ours: it stays as found, and is logged.
    EXPECT_TRUE(fs::exists(copy / "undo-journal.json"));
  }
}

}  // namespace
}  // namespace zyq::settling
