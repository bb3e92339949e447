#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "model/scratch_folder.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
 protected:
  model_test::ScratchFolder scratch_;
  const fs::path root_ = scratch_.path();
};

// Another process holds the lock for a while: the second taker waits for it,
// or gives up when its patience runs out first.
TEST_F(FileLockTest, WaitsForAnotherProcessOrGivesUp) {
  const fs::path file = root_ / "target.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = FileLock::acquire(file, 1s);
    char byte = lock ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    ::usleep(600 * 1000);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);

  auto impatient = FileLock::acquire(file, 100ms);
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error(), std::errc::timed_out);

  const auto start = std::chrono::steady_clock::now();
  auto patient = FileLock::acquire(file, 5s);
  EXPECT_TRUE(patient);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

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

}  // namespace
}  // namespace zyq::platform
