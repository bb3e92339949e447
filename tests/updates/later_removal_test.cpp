// A run that succeeded does not wait for its undo copy or its kept old folder
// to go: each is renamed for removal at once and removed after the call
// returns. What a closed program left of such a removal is finished at the
// next start and never taken for anything to put back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "folder_tools/copy_tree.h"
#include "inventory/own_work_names.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "settling/kept_old_folder.h"
#include "settling/npm_undo_copy.h"
#include "settling/stopped_runs.h"
#include "support/later_removals.h"
#include "support/temp_home.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Enough entries that their removal outlasts the few calls that look
// for them after the reply.
void add_data_folders(const fs::path& folder) {
  for (int i = 0; i < 2000; ++i) {
    fs::create_directories(folder / "data" / std::to_string(i));
    std::ofstream(folder / "data" / std::to_string(i) / "note.json") << i;
  }
}

std::vector<fs::path> entries_named(const fs::path& folder, const std::function<bool(std::string_view)>& named) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (named(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
}

TEST(LaterRemoval, ASucceededRunReturnsWithWhatItDropsRenamedForRemovalAndItGoesLater) {
  struct Case {
    std::string name;
    // Makes what the run keeps in `home` and returns the folder it lies
    // in and the kept folder.
    std::function<std::pair<fs::path, fs::path>(test::TempHome&)> keep;
    // Ends the run as one that succeeded.
    std::function<void(test::TempHome&)> succeed;
  };
  std::optional<settling::NpmUndoCopy> undo;
  const std::vector<Case> cases = {
      {"the undo copy of an npm run",
       [&](test::TempHome& home) {
         home.write("p/package.json", R"({"name":"profile","private":true})");
         home.write("p/node_modules/zyq-data/package.json", R"({"name":"zyq-data","version":"1.0.0"})");
         add_data_folders(home.path("p/node_modules/zyq-data"));
         auto kept = settling::NpmUndoCopy::keep(home.path("p"));
         if (!kept) throw std::runtime_error(format_updater_error(kept.error()));
         undo.emplace(std::move(*kept));
         return std::pair{home.path("p"), undo->path()};
       },
       [&](test::TempHome&) {
         ASSERT_TRUE(undo->drop());
         undo.reset();
       }},
      {"the old folder an update kept",
       [](test::TempHome& home) {
         // The update's own swap, which records the folder it keeps.
         home.write("plugins/zyq-a/plugin.manifest.json", "old");
         add_data_folders(home.path("plugins/zyq-a"));
         auto staged = folder_tools::StagedReplace::begin(home.path("plugins/zyq-a"));
         if (!staged) throw std::runtime_error(format_updater_error(staged.error()));
         std::ofstream(staged->tree() / "plugin.manifest.json") << "new";
         if (auto swapped = settling::swap_keeping_old(*staged); !swapped) {
           throw std::runtime_error(format_updater_error(swapped.error()));
         }
         return std::pair{home.path("plugins"), home.path("plugins/.zyq-a.update-old")};
       },
       [](test::TempHome& home) { ASSERT_TRUE(settling::drop_kept_old(home.path("plugins/zyq-a"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const auto [folder, kept] = c.keep(home);
    const auto identity = platform::file_identity(kept);
    ASSERT_TRUE(identity);

    c.succeed(home);
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
    const std::vector<fs::path> removing = entries_named(folder, inventory::is_removal_name);
    ASSERT_EQ(removing.size(), 1u);
    EXPECT_EQ(platform::file_identity(removing.front()), identity);
    EXPECT_TRUE(entries_named(folder, inventory::is_npm_stage_name).empty());

    EXPECT_TRUE(test::removals_finished_in(folder));
  }
}

// A closed program left an undo copy and a kept old folder half removed,
// each with what would make a live one act (a journal naming a package to
// move in, a plugin's folder to put back), and a running copy is still
// removing a third. The start removes the two and changes nothing else; the
// third stays to its remover.
TEST(LaterRemoval, TheStartFinishesARemovalAClosedProgramLeftAndTakesItForNothingLive) {
  test::TempHome home;
  home.write("plugins/package.json", R"({"name":"profile","private":true,"dependencies":{"zyq-a":"1.0.0"}})");
  home.write("plugins/node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
  home.write("plugins/node_modules/@s/b/package.json", R"({"name":"@s/b","version":"1.0.0"})");
  const std::string copy = "plugins/.updater-removing-Ab12Cd/";
  home.write(copy + "node_modules/zyq-gone/package.json", R"({"name":"zyq-gone","version":"1.0.0"})");
  home.write(copy + "package.json", R"({"name":"profile","private":true,"dependencies":{"zyq-gone":"1.0.0"}})");
  home.write(copy + "undo-journal.json", R"({"files":{},"packages":[{"path":"node_modules/zyq-gone"}]})");
  home.write("plugins/node_modules/.updater-removing-Cd34Ef/package.json", R"({"name":"zyq-a","version":"0.9.0"})");
  home.write("plugins/node_modules/@s/.updater-removing-Ef56Gh/package.json", "being removed");
  auto running = platform::FileLock::hold_folder(home.path("plugins/node_modules/@s/.updater-removing-Ef56Gh"),
                                                 std::chrono::milliseconds(0));
  ASSERT_TRUE(running);

  const auto kept_aside = settling::settle_stopped_runs({home.path("plugins")}, npm_profile::RecordSources{}).kept_aside;
  EXPECT_TRUE(kept_aside.empty());
  EXPECT_TRUE(test::removals_finished_in(home.path("plugins")));
  EXPECT_TRUE(test::removals_finished_in(home.path("plugins/node_modules")));
  EXPECT_EQ(home.read("plugins/package.json"), R"({"name":"profile","private":true,"dependencies":{"zyq-a":"1.0.0"}})");
  EXPECT_EQ(home.read("plugins/node_modules/zyq-a/package.json"), R"({"name":"zyq-a","version":"1.0.0"})");
  EXPECT_FALSE(fs::exists(home.path("plugins/node_modules/zyq-gone")));
  EXPECT_EQ(home.read("plugins/node_modules/@s/.updater-removing-Ef56Gh/package.json"), "being removed");
}

}  // namespace
}  // namespace zyq::updates
