// The undo copy of an npm run costs entries, not bytes: package files are
// second names of the profile's, npm's own files copies of their own; one
// copy serves every attempt of a run, made whole again after each put-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "npm_runs/profile_npm_run.h"
#include "platform/file_identity.h"
#include "settling/npm_undo_copy.h"
#include "settling/run_heartbeat.h"
#include "support/later_removals.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;
using npm_runs::ProfileNpmRun;

class NpmUndoCopyCost : public testing::Test {
 protected:
  NpmUndoCopyCost() {
    home_.write("p/package.json", R"({"name":"profile","private":true,"dependencies":{"a":"1.0.0","c":"1.0.0"}})");
    home_.write("p/package-lock.json", R"({"lockfileVersion":3,"top":true})");
    home_.write("p/node_modules/.package-lock.json", R"({"lockfileVersion":3})");
    for (const std::string package : {"a", "a/node_modules/b", "c"}) {
      const std::string name = package.substr(package.rfind('/') + 1);
      home_.write("p/node_modules/" + package + "/package.json", R"({"name":")" + name + R"(","version":"1.0.0"})");
      home_.write("p/node_modules/" + package + "/index.js", "module.exports = '" + name + "';\n");
    }
    fs::create_directories(profile() / "node_modules/.bin");
    fs::create_symlink("../a/index.js", profile() / "node_modules/.bin/a");
  }

  fs::path profile() const { return home_.root() / "p"; }

  std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(profile())) {
      if (entry.path().filename().string().starts_with(".npm-stage-")) found.push_back(entry.path());
    }
    return found;
  }

  // The profile once the copies that ended are gone, which goes on after
  // the call that ended them.
  Tree profile_tree() const {
    EXPECT_TRUE(test::removals_finished_in(profile()));
    Tree tree = tree_of(profile());
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".npm-stage-"); });
    return tree;
  }

  // What a failed attempt of npm did: it retired and deleted a (with the b
  // in it) and c, dropped a's `.bin` link and wrote its files.
  void npm_removes_packages() {
    fs::remove_all(profile() / "node_modules/a");
    fs::remove_all(profile() / "node_modules/c");
    fs::remove(profile() / "node_modules/.bin/a");
    home_.write("p/node_modules/.package-lock.json", R"({"lockfileVersion":3,"npm":true})");
    home_.write("p/package.json", R"({"name":"profile","private":true,"dependencies":{"d":"1.0.0"}})");
  }

  bool shares_data(const std::string& relative, const fs::path& copy) const {
    return platform::file_identity(profile() / relative) == platform::file_identity(copy / relative);
  }

  test::TempHome home_;
  test::RecordingEventSink events_;
};

TEST_F(NpmUndoCopyCost, PackageFilesAreSharedAndNpmsOwnFilesAreCopiesOfTheirOwn) {
  auto undo = NpmUndoCopy::keep(profile());
  ASSERT_TRUE(undo) << format_updater_error(undo.error());
  for (const char* file : {"node_modules/a/index.js", "node_modules/a/package.json", "node_modules/a/node_modules/b/index.js",
                           "node_modules/c/index.js"}) {
    EXPECT_TRUE(shares_data(file, undo->path())) << file;
  }
  for (const char* file : {"package.json", "package-lock.json", "node_modules/.package-lock.json"}) {
    EXPECT_FALSE(shares_data(file, undo->path())) << file;
    EXPECT_EQ(updates_test::file_content(undo->path() / file), home_.read(std::string("p/") + file)) << file;
  }
  EXPECT_EQ(fs::read_symlink(undo->path() / "node_modules/.bin/a"), "../a/index.js");
  EXPECT_TRUE(undo->drop());
}

// The first attempt's put-back moves the copy's a, b and c into the profile;
// the copy is made whole again, so the second attempt, which does the same,
// is undone by the same copy.
TEST_F(NpmUndoCopyCost, APutBackBetweenAttemptsLeavesTheOneCopyWholeForTheNext) {
  const Tree before = profile_tree();
  auto run = ProfileNpmRun::begin(profile(), {.root = home_.root() / "backups"}, events_);
  ASSERT_TRUE(run) << format_updater_error(run.error());
  const std::vector<fs::path> copy = copies();
  ASSERT_EQ(copy.size(), 1u);

  npm_removes_packages();
  EXPECT_EQ(run->attempt_reset()(""), std::nullopt);
  EXPECT_EQ(profile_tree(), before);
  EXPECT_EQ(copies(), copy);
  // The run's beat goes on, so that a kill in the next attempt is still
  // told from later work.
  EXPECT_TRUE(fs::is_regular_file(copy.front() / kRunBeatName));
  for (const char* file : {"node_modules/a/index.js", "node_modules/a/node_modules/b/index.js", "node_modules/c/index.js"}) {
    EXPECT_TRUE(shares_data(file, copy.front())) << file;
  }

  npm_removes_packages();
  ASSERT_TRUE(run->undo());
  EXPECT_EQ(profile_tree(), before);
  EXPECT_TRUE(copies().empty());
}

}  // namespace
}  // namespace zyq::settling
