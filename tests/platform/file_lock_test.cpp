#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
 protected:
  test::TempHome scratch_;
  const fs::path root_ = scratch_.root();
};

// Another process that takes a lock with `take` and keeps it for `hold`;
// the constructor returns once the lock is taken.
class HolderProcess {
 public:
  HolderProcess(const std::function<bool()>& take, std::chrono::microseconds hold) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = take() ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      ::usleep(static_cast<useconds_t>(hold.count()));
      ::_exit(0);
    }
    char byte = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;
  ~HolderProcess() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// Another process holds the lock for a while: the second taker waits for it,
// or gives up when its patience runs out first.
TEST_F(FileLockTest, WaitsForAnotherProcessOrGivesUp) {
  const fs::path file = root_ / "target.lock";
  std::optional<FileLock> kept;
  HolderProcess holder(
      [&] {
        auto lock = FileLock::acquire(file, 1s);
        if (lock) kept.emplace(std::move(*lock));
        return kept.has_value();
      },
      600ms);
  ASSERT_TRUE(holder.holds());

  auto impatient = FileLock::acquire(file, 100ms);
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error(), std::errc::timed_out);

  const auto start = std::chrono::steady_clock::now();
  auto patient = FileLock::acquire(file, 5s);
  EXPECT_TRUE(patient);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLockTest, NeverFollowsALinkAtTheLockName) {
  const fs::path file = root_ / "target.lock";
  fs::create_symlink(root_ / "elsewhere", file);
  auto lock = FileLock::acquire(file, 100ms);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

// Without a time limit the waiter blocks until the holder lets go.
TEST_F(FileLockTest, AWaiterWithoutALimitGetsTheLockOnceReleased) {
  const fs::path file = root_ / "wait.lock";
  auto first = FileLock::acquire(file);
  ASSERT_TRUE(first);
  std::atomic<bool> second_has_it = false;
  std::thread waiter([&] {
    auto second = FileLock::acquire(file);
    second_has_it = second.has_value();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_has_it);
  { FileLock released = std::move(*first); }
  waiter.join();
  EXPECT_TRUE(second_has_it);
}

// Locks on work on a target live in the user's own lock folder: nothing is
// made beside the target, one target named in several ways is one lock,
// each kind of work has its own, and the lock's file goes with the lock.
class TargetLockTest : public FileLockTest {
 protected:
  TargetLockTest() : home_(root_ / "home"), env_("HOME", home_.string()) {
    fs::create_directories(home_);
    fs::create_directories(root_ / "plugins");
    fs::create_symlink(root_ / "plugins", root_ / "link");
  }
  const fs::path home_;
  test::ScopedEnv env_;
  const fs::path folder_ = home_ / ".config/zyq-plugin-updater/locks";
};

TEST_F(TargetLockTest, OneTargetIsOneLockHoweverNamedAndNothingStaysBehind) {
  auto held = FileLock::acquire_for("claim", root_ / "plugins/zyq-x", 0ms);
  ASSERT_TRUE(held);
  for (const fs::path& other_name : {root_ / "link/zyq-x", root_ / "plugins/./zyq-x/", root_ / "plugins/../plugins/zyq-x"}) {
    auto again = FileLock::acquire_for("claim", other_name, 20ms);
    ASSERT_FALSE(again) << other_name;
    EXPECT_EQ(again.error(), std::errc::timed_out) << other_name;
  }
  EXPECT_TRUE(FileLock::acquire_for("replace", root_ / "plugins/zyq-x", 0ms));
  EXPECT_TRUE(FileLock::acquire_for("claim", root_ / "plugins/zyq-y", 0ms));
  EXPECT_TRUE(fs::is_empty(root_ / "plugins"));

  const fs::path& folder = folder_;
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  { FileLock released = std::move(*held); }
  EXPECT_TRUE(fs::is_empty(folder));
}

// A waiter in another process gets the lock once the holder lets go, even
// though the holder removed the file the waiter had opened.
TEST_F(TargetLockTest, AWaiterGetsTheLockAfterTheHolderRemovedItsFile) {
  std::optional<FileLock> kept;
  HolderProcess holder(
      [&] {
        auto lock = FileLock::acquire_for("install", root_ / "plugins", 1s);
        if (lock) kept.emplace(std::move(*lock));
        return kept.has_value();
      },
      300ms);
  ASSERT_TRUE(holder.holds());
  auto waiter = FileLock::acquire_for("install", root_ / "plugins", 5s);
  EXPECT_TRUE(waiter);
  // While the waiter holds it, nobody else gets in.
  EXPECT_FALSE(FileLock::acquire_for("install", root_ / "plugins/", 0ms));
}

// A holder that was killed leaves its lock's file; the start removes such
// files and keeps the ones still held and the ones that are not locks of
// targets.
TEST_F(TargetLockTest, TheStartRemovesTheLockFilesNobodyHolds) {
  auto held = FileLock::acquire_for("install", root_ / "plugins/a", 0ms);
  ASSERT_TRUE(held);
  const fs::path& folder = folder_;
  const std::vector<std::string> kept_names = test::folder_names(folder);
  for (const auto& [kind, target] : {std::pair{"install", "plugins/b"}, std::pair{"claim", "plugins/zyq-x"}}) {
    std::optional<FileLock> left;
    HolderProcess killed(
        [&] {
          auto lock = FileLock::acquire_for(kind, root_ / target, 1s);
          if (lock) left.emplace(std::move(*lock));
          return left.has_value();
        },
        0ms);
    ASSERT_TRUE(killed.holds());
  }
  std::ofstream(folder / "notes.lock") << "not a lock of ours";
  const auto sorted_names = [&] {
    std::vector<std::string> names = test::folder_names(folder);
    std::ranges::sort(names);
    return names;
  };
  std::vector<std::string> expected = kept_names;
  expected.push_back("notes.lock");
  std::ranges::sort(expected);
  ASSERT_NE(sorted_names(), expected) << "the killed holders left no file";

  remove_unheld_lock_files();
  EXPECT_EQ(sorted_names(), expected);
  EXPECT_FALSE(FileLock::acquire_for("install", root_ / "plugins/a", 0ms)) << "the held lock was broken";
  EXPECT_TRUE(FileLock::acquire_for("install", root_ / "plugins/b", 0ms));
}

// A copy started outside the desktop session, or with other settings
// folders, meets the lock of a copy started inside it.
TEST_F(TargetLockTest, CopiesWithOtherSessionFoldersSeeOneLock) {
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  const test::ScopedEnv config("XDG_CONFIG_HOME", (root_ / "config").string());
  fs::create_directories(root_ / "runtime");
  std::optional<FileLock> kept;
  HolderProcess holder(
      [&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        auto lock = FileLock::acquire_for("replace", root_ / "plugins/zyq-x", 1s);
        if (lock) kept.emplace(std::move(*lock));
        return kept.has_value();
      },
      2s);
  ASSERT_TRUE(holder.holds());
  auto mine = FileLock::acquire_for("replace", root_ / "plugins/zyq-x", 0ms);
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error(), std::errc::timed_out);
}

TEST_F(TargetLockTest, ALinkAtTheLockFoldersNameIsRefused) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(folder_.parent_path());
  fs::create_symlink(root_ / "elsewhere", folder_);
  EXPECT_FALSE(FileLock::acquire_for("claim", root_ / "plugins/zyq-x", 0ms));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// A held folder tells a clean-up that its maker is still at work.
TEST_F(FileLockTest, AHeldFolderCannotBeHeldAgainUntilReleased) {
  fs::create_directories(root_ / "work");
  auto held = FileLock::hold_folder(root_ / "work", 0ms);
  ASSERT_TRUE(held);
  EXPECT_FALSE(FileLock::hold_folder(root_ / "work", 0ms));
  { FileLock released = std::move(*held); }
  EXPECT_TRUE(FileLock::hold_folder(root_ / "work", 0ms));
  EXPECT_TRUE(fs::is_empty(root_ / "work"));
}

}  // namespace
}  // namespace zyq::platform
