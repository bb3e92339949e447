// offline_apply stopped by SIGKILL before each of its system calls in turn
// never costs a file its old content: every file the pack names holds its
// old content or its new one, whole, and files the pack does not name are
// as they were. What an interrupted write leaves is a hidden temporary file
// of a recognisable name beside its target, nothing else, and the next
// apply removes it.
//
// CI runs a sample of kill points; ZYQ_KILL_POINTS=all runs them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/archive_builder.h"
#include "support/syscall_kill.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

// Relative path -> content.
using Files = std::map<std::string, std::string>;

// Large files take many writes each, so many kill points fall inside one.
Files old_files() {
  return {
      {"node_modules/zyq-a/index.js", test::noise(150'000, 1)},
      {"node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})"},
      {"node_modules/zyq-a/keep.txt", "not in the pack"},
      {"node_modules/zyq-b/dist/main.js", test::noise(90'000, 2)},
      {"node_modules/zyq-b/package.json", R"({"name":"zyq-b","version":"1.0.0"})"},
  };
}

Files new_files() {
  return {
      {"node_modules/zyq-a/index.js", test::noise(120'000, 3)},
      {"node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"2.0.0"})"},
      {"node_modules/zyq-a/lib/added.js", test::noise(60'000, 4)},
      {"node_modules/zyq-b/dist/main.js", test::noise(110'000, 5)},
      {"node_modules/zyq-b/package.json", R"({"name":"zyq-b","version":"2.0.0"})"},
  };
}

bool is_interrupted_write(const fs::path& path) {
  static const std::regex shape(R"(\..+\.[0-9a-f]{16}\.tmp)");
  return std::regex_match(path.filename().string(), shape);
}

class OfflineApplyKillPoints : public testing::Test {
 protected:
  fs::path target() const { return home_.path("plugins"); }

  void write_old_tree() const {
    fs::remove_all(target());
    for (const auto& [name, content] : old_files()) home_.write("plugins/" + name, content);
  }

  std::string write_pack() const {
    std::vector<test::ArchiveEntry> entries;
    for (const auto& [name, content] : new_files()) entries.push_back(test::file_entry(name, content));
    const fs::path pack = home_.path("pack.zip");
    test::write_bytes(pack, test::zip_bytes(entries));
    return pack.string();
  }

  // The files now in the target, and how many interrupted writes lie beside
  // them.
  std::pair<Files, int> files_now() const {
    Files files;
    int leftovers = 0;
    for (const auto& [name, kind] : tree_of(target())) {
      if (!kind.starts_with("file ")) continue;
      if (is_interrupted_write(name)) {
        ++leftovers;
        continue;
      }
      files[name] = kind.substr(std::string("file 644 ").size());
    }
    files.erase(".updater-install.lock");
    return {files, leftovers};
  }

  test::TempHome home_;
};

TEST_F(OfflineApplyKillPoints, EveryFileIsOldOrNewAtEveryKillPoint) {
  const std::string pack = write_pack();
  const std::vector<std::string> args = {OFFLINE_APPLY_KILL_DRIVER, pack, target().string()};
  const Files before = old_files();
  const Files packed = new_files();
  Files after = before;
  for (const auto& [name, content] : packed) after[name] = content;

  write_old_tree();
  const test::TracedRun full = test::run_traced(args, true);
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_EQ(files_now(), std::make_pair(after, 0));
  ASSERT_GT(full.calls_after_mark, 40);

  int held = 0;
  for (long point : test::kill_points(full.calls_after_mark, 64)) {
    SCOPED_TRACE("killed at system call " + std::to_string(point) + " of " + std::to_string(full.calls_after_mark));
    write_old_tree();
    const test::TracedRun cut = test::run_traced(args, true, point);
    // A run may make a few calls fewer than the counted one and finish
    // before the last points.
    if (!cut.killed) ASSERT_EQ(cut.exit_code, 0);
    const auto [now, leftovers] = files_now();
    ASSERT_LE(leftovers, 1) << "one file is written at a time";
    for (const auto& [name, content] : before) {
      ASSERT_TRUE(now.contains(name)) << name << " lost its old content";
    }
    for (const auto& [name, content] : now) {
      const bool is_old = before.contains(name) && before.at(name) == content;
      const bool is_new = packed.contains(name) && packed.at(name) == content;
      ASSERT_TRUE(is_old || is_new) << name << " is neither its old nor its new content (" << content.size()
                                    << " bytes)";
    }

    // Applying the pack again finishes the job and clears what the killed
    // write left.
    ASSERT_EQ(test::run_traced(args, false).exit_code, 0);
    EXPECT_EQ(files_now(), std::make_pair(after, 0));
    ++held;
  }
  RecordProperty("kill_points_held", held);
}

}  // namespace
}  // namespace zyq::snapshots
