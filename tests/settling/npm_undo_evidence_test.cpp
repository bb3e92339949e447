// What the start goes by when it settles a killed npm run's undo copy. A
// child process keeps a real copy and runs a stand-in for npm below the
// program's real keeper, and is then killed (or stopped first): the keeper
// keeps the run's beat for as long as the stand-in acts and marks the end
// once it is gone. The start puts such a run back unless someone worked in
// the profile after it: npm's files by their bytes, package folders by
// identity, never by a touch, a change of mode or a clock set back. A start
// that stopped putting a run back is finished by the next one. A copy that
// the disk does not show to be our own record stays as found, and so does
// the profile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_tools/digests.h"
#include "platform/child_process.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "settling/npm_undo_copy.h"
#include "settling/run_heartbeat.h"
#include "settling/settle_undo_copies.h"
#include "support/archive_builder.h"
#include "support/later_removals.h"
#include "support/npm_cache_builder.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kPackageJson = R"({"name":"profile","private":true,"dependencies":{"a":"1.0.0"}})";
constexpr std::string_view kHiddenLock = R"({"lockfileVersion":3,"packages":{"node_modules/a":{}}})";
constexpr std::string_view kUserData = R"({"notes":"kept by the user"})";
// What the stand-in for npm writes: it adds b and writes npm's files.
constexpr std::string_view kNpmPackageJson = R"({"name":"profile","private":true,"dependencies":{"a":"1.0.0","b":"1.0.0"}})";
constexpr std::string_view kNpmHiddenLock = R"({"lockfileVersion":3,"packages":{"node_modules/a":{},"node_modules/b":{}}})";
// The stand-in for npm: it adds b and writes npm's files, then says so.
std::string npm_writes() {
  return std::string("mkdir -p node_modules/b && ") +
         "printf '%s' '{\"name\":\"b\",\"version\":\"1.0.0\"}' > node_modules/b/package.json && " +
         "printf '%s' '" + std::string(kNpmPackageJson) + "' > package.json && " +
         "printf '%s' '" + std::string(kNpmHiddenLock) + "' > node_modules/.package-lock.json && touch ../marks/npm-wrote";
}

// npm's cache as npm leaves it once it has fetched b: the tarball the
// stand-in for npm extracts, so that after a kill b shows to be npm's.
void cache_tarball_of_b(const fs::path& cache) {
  test::cache_npm_tarball(cache, "http://127.0.0.1:9/b/-/b-1.0.0.tgz",
                          test::tgz_bytes({test::file_entry("package/package.json", R"({"name":"b","version":"1.0.0"})")}));
}

// Past the slack a copy without the keeper's mark grants a killed run.
constexpr auto kPastSlack = kRunBeatSlack + 300ms;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void set_modified(const fs::path& file, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class NpmUndoEvidence : public testing::Test {
 public:
  NpmUndoEvidence() : cache_("npm_config_cache", (home_.root() / "npm-cache").string()) {
    cache_tarball_of_b(home_.root() / "npm-cache" / "_cacache");
    make_profile();
  }

  // The profile afresh, with nothing of a run.
  void make_profile() {
    // What the last round left to be removed after its reply, or a start
    // finishes in the background, is gone first.
    for (const fs::path& folder : {profile(), profile() / "node_modules"}) {
      if (fs::exists(folder)) EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
    }
    fs::remove_all(profile());
    fs::remove_all(marks());
    fs::remove_all(home_.root() / "outside");
    home_.write("p/package.json", kPackageJson);
    home_.write("p/package-lock.json", R"({"lockfileVersion":3,"top":true})");
    home_.write("p/node_modules/.package-lock.json", kHiddenLock);
    home_.write("p/node_modules/a/package.json", R"({"name":"a","version":"1.0.0"})");
    home_.write("p/node_modules/a/data.json", kUserData);
  }

  fs::path profile() const { return home_.root() / "p"; }
  fs::path marks() const { return home_.root() / "marks"; }

  std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(profile())) {
      if (entry.path().filename().string().starts_with(".npm-")) found.push_back(entry.path());
    }
    return found;
  }

  // Starts a run of ours in a child: it keeps the undo copy, then runs
  // `npm` (a shell script, in the profile) below the keeper with the run's
  // watch. The script touches ../marks/started first.
  pid_t start_run(const std::string& npm) const {
    fs::create_directories(marks());
    const pid_t child = ::fork();
    if (child == 0) {
      auto undo = NpmUndoCopy::keep(profile());
      if (!undo) ::_exit(10);
      const auto ran = platform::run_child({.program = "/bin/sh",
                                            .arguments = {"-c", "touch ../marks/started; " + npm},
                                            .working_dir = profile(),
                                            .time_limit = 60s,
                                            .watch = undo->watch()});
      // The run would undo itself here; it is killed before.
      ::_exit(ran ? 0 : 11);
    }
    return child;
  }

  // A run killed while the stand-in for npm, having added b and written
  // npm's files, still runs; returns once the keeper has ended it.
  void killed_run() {
    const pid_t child = start_run(npm_writes() + "; sleep 30");
    ASSERT_TRUE(wait_for([&] { return fs::exists(marks() / "npm-wrote"); })) << "the stand-in for npm never ran";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(copies().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return fs::exists(copies().front() / kRunEndedName); }))
        << "the keeper never marked the end of npm's tree";
  }

  bool put_back() const {
    return test::read_file(profile() / "package.json") == kPackageJson &&
           test::read_file(profile() / "node_modules/.package-lock.json") == kHiddenLock &&
           !fs::exists(profile() / "node_modules/b") && test::read_file(profile() / "node_modules/a/data.json") == kUserData;
  }

  // The next start puts the run back whole and keeps nothing aside.
  void expect_put_back_by_the_start(const std::string& otherwise) {
    const auto settled = settle_npm_undo_copies(profile());
    ASSERT_TRUE(settled) << format_updater_error(settled.error());
    EXPECT_EQ(*settled, std::vector<fs::path>{}) << otherwise;
    EXPECT_TRUE(put_back()) << "the run was not put back";
    EXPECT_EQ(copies(), std::vector<fs::path>{});
  }

  test::TempHome home_;
  test::ScopedEnv cache_;
};

// After a killed run, what is and what is not later work.
TEST_F(NpmUndoEvidence, OnlyOtherBytesInNpmsFilesOrNewPackageFoldersAreLaterWork) {
  struct Case {
    std::string name;
    // Waits past the slack a copy without the keeper's mark grants.
    bool wait = true;
    std::function<void(NpmUndoEvidence&)> after_kill;
    bool later;
  };
  const std::vector<Case> cases = {
      {"nothing after the kill", true, [](NpmUndoEvidence&) {}, false},
      {"a bare touch of package.json", true,
       [](NpmUndoEvidence& t) { set_modified(t.profile() / "package.json", std::chrono::system_clock::now()); }, false},
      {"a change of mode of package-lock.json", true,
       [](NpmUndoEvidence& t) { fs::permissions(t.profile() / "package-lock.json", fs::perms(0600)); }, false},
      {"npm's hidden lock saved again with the same bytes", true,
       [](NpmUndoEvidence& t) { t.home_.write("p/node_modules/.package-lock.json", kNpmHiddenLock); }, false},
      {"only npm's files changed", true,
       [](NpmUndoEvidence& t) { t.home_.write("p/package.json", R"({"name":"profile","private":true})"); }, true},
      {"only a package folder added", true,
       [](NpmUndoEvidence& t) { t.home_.write("p/node_modules/c/package.json", R"({"name":"c"})"); }, true},
      {"the user's npm right after the kill", false,
       [](NpmUndoEvidence& t) {
         t.home_.write("p/node_modules/c/package.json", R"({"name":"c"})");
         t.home_.write("p/package.json", R"({"name":"profile","private":true,"dependencies":{"c":"1.0.0"}})");
       },
       true},
      // The clock was an hour ahead at the kill, then set right.
      {"a folder added after the clock was set back", false,
       [](NpmUndoEvidence& t) {
         const fs::path copy = t.copies().front();
         const auto ahead = std::chrono::system_clock::now() + 1h;
         set_modified(copy / kRunBeatName, ahead);
         set_modified(copy / kRunEndedName, ahead);
         t.home_.write("p/node_modules/c/package.json", R"({"name":"c"})");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_profile();
    killed_run();
    if (HasFatalFailure()) return;
    if (c.wait) std::this_thread::sleep_for(kPastSlack);
    c.after_kill(*this);
    const std::string package_json = home_.read("p/package.json");
    const auto settled = settle_npm_undo_copies(profile());
    ASSERT_TRUE(settled) << format_updater_error(settled.error());
    if (c.later) {
      EXPECT_EQ(settled->size(), 1u) << "the run was put back over later work";
      EXPECT_EQ(home_.read("p/package.json"), package_json);
      EXPECT_TRUE(fs::exists(profile() / "node_modules/b"));
    } else {
      EXPECT_EQ(*settled, std::vector<fs::path>{}) << "the copy was kept aside";
      EXPECT_TRUE(put_back()) << "the run was not put back";
      EXPECT_EQ(copies(), std::vector<fs::path>{});
    }
  }
}

// The program is stopped while npm, in its own process group, goes on and
// ends; then the program is killed. npm's work is the run's.
TEST_F(NpmUndoEvidence, NpmGoingOnWhileTheProgramIsStoppedIsTheRunsWork) {
  const pid_t child = start_run("sleep 3; " + npm_writes());
  ASSERT_TRUE(wait_for([&] { return fs::exists(marks() / "started"); }));
  ::kill(child, SIGSTOP);
  ASSERT_TRUE(wait_for([&] { return fs::exists(marks() / "npm-wrote"); })) << "npm stopped with the program";
  std::this_thread::sleep_for(kPastSlack);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(copies().size(), 1u);
  expect_put_back_by_the_start("npm's work was taken for later work");
}

// A start that met an error putting a killed run back, or was killed before
// it could note where it stopped, is finished by the next start; its own
// steps are not taken for someone else's work.
TEST_F(NpmUndoEvidence, TheNextStartFinishesAPutBackThatStopped) {
  for (const bool noted : {true, false}) {
    SCOPED_TRACE(noted ? "the start met an error" : "the start was killed before it noted where it stopped");
    make_profile();
    killed_run();
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(kPastSlack);
    // A fault: what npm added cannot be moved into the copy.
    const fs::path copy = copies().front();
    fs::remove_all(copy / "npm-tree");
    home_.write((copy / "npm-tree").lexically_relative(home_.root()).string(), "in the way");
    const auto first = settle_npm_undo_copies(profile());
    ASSERT_FALSE(first) << "the put-back did not stop";
    EXPECT_EQ(home_.read("p/package.json"), kPackageJson) << "the first start put package.json back";
    fs::remove(copy / "npm-tree");
    fs::create_directory(copy / "npm-tree");
    if (!noted) {
      Json journal = Json::parse(home_.read((copy / "undo-journal.json").lexically_relative(home_.root()).string()));
      ASSERT_TRUE(journal.contains("left"));
      journal.erase("left");
      home_.write((copy / "undo-journal.json").lexically_relative(home_.root()).string(), journal.dump());
    }
    expect_put_back_by_the_start("the first start's steps were taken for later work");
  }
}

// Copies of our name that are no record of ours: the start leaves them and
// the profile as found.
TEST_F(NpmUndoEvidence, ACopyThatIsNoRecordOfOursIsLeftAsFound) {
  struct Case {
    std::string name;
    // Plants the copy (a private folder of our name) and its journal.
    std::function<void(NpmUndoEvidence&, const fs::path& copy, Json& journal)> plant;
  };
  const auto no_files = [] {
    Json files = Json::object();
    for (const char* name : {"package.json", "package-lock.json", "npm-shrinkwrap.json", "node_modules/.package-lock.json"}) {
      files[name] = nullptr;
    }
    return files;
  };
  // A journal that names no package, from a run begun in 1970.
  const auto no_packages = [&](const fs::path& copy) {
    fs::create_directory(copy / "node_modules");
    return Json{{"modules", platform::file_identity(copy / "node_modules")->inode},
                {"packages", Json::array()},
                {"files", no_files()},
                {"began", 1}};
  };
  const std::vector<Case> cases = {
      {"a journal of no packages from long ago, without a beat",
       [&](NpmUndoEvidence&, const fs::path& copy, Json& journal) { journal = no_packages(copy); }},
      {"a journal of no packages from long ago, with a beat years ahead",
       [&](NpmUndoEvidence&, const fs::path& copy, Json& journal) {
         journal = no_packages(copy);
         std::ofstream(copy / kRunBeatName).close();
         set_modified(copy / kRunBeatName, std::chrono::system_clock::now() + std::chrono::years(5));
       }},
      {"a journal that names package.json alone",
       [&](NpmUndoEvidence&, const fs::path& copy, Json& journal) {
         std::ofstream(copy / "package.json") << R"({"name":"planted"})";
         journal = {{"modules", nullptr},
                    {"packages", Json::array()},
                    {"files", {{"package.json", {{"sha256", *folder_tools::sha256_file(copy / "package.json")}}}}}};
       }},
      {"npm-tree a link to a folder outside, the plugin made after the copy",
       [&](NpmUndoEvidence& t, const fs::path& copy, Json& journal) {
         fs::create_directories(t.home_.root() / "outside");
         fs::create_directory_symlink(t.home_.root() / "outside", copy / "npm-tree");
         Json files = no_files();
         files["package.json"] = {{"sha256", *folder_tools::sha256_file(t.profile() / "package.json")}};
         files["package-lock.json"] = {{"sha256", *folder_tools::sha256_file(t.profile() / "package-lock.json")}};
         fs::copy_file(t.profile() / "package.json", copy / "package.json");
         fs::copy_file(t.profile() / "package-lock.json", copy / "package-lock.json");
         fs::remove_all(t.profile() / "node_modules");
         journal = {{"modules", nullptr},
                    {"packages", Json::array()},
                    {"files", files},
                    {"began", *platform::birth_time_ns(copy)}};
         std::this_thread::sleep_for(20ms);
         // The user's plugin, copied in after the copy was made.
         t.home_.write("p/node_modules/a/package.json", R"({"name":"a","version":"1.0.0"})");
         t.home_.write("p/node_modules/a/data.json", kUserData);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_profile();
    const fs::path copy = profile() / ".npm-stage-Plant1";
    fs::create_directory(copy);
    fs::permissions(copy, fs::perms(0700), fs::perm_options::replace);
    Json journal;
    c.plant(*this, copy, journal);
    if (c.name.starts_with("npm-tree") && !platform::birth_time_ns(copy)) GTEST_SKIP() << "no birth times here";
    std::ofstream(copy / "undo-journal.json") << journal.dump();
    const std::string package_json = home_.read("p/package.json");

    const auto settled = settle_npm_undo_copies(profile());
    ASSERT_TRUE(settled) << format_updater_error(settled.error());
    EXPECT_EQ(*settled, std::vector<fs::path>{});
    EXPECT_EQ(test::read_file(profile() / "node_modules/a/data.json"), kUserData) << "the user's plugin was taken";
    EXPECT_EQ(test::read_file(profile() / "package.json"), package_json);
    EXPECT_TRUE(fs::exists(copy / "undo-journal.json")) << "the copy was acted on";
    if (fs::exists(home_.root() / "outside")) {
      EXPECT_TRUE(fs::is_empty(home_.root() / "outside")) << "the user's plugin was moved out of the profile";
    }
  }
}

}  // namespace
}  // namespace zyq::settling
