#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileLock, HoldersExcludeEachOtherAcrossThreads) {
  const fs::path file = fs::temp_directory_path() / ("file-lock-test-" + std::to_string(::getpid()));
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
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
}

TEST(FileLock, NeverFollowsALink) {
  const fs::path dir = fs::temp_directory_path() / ("file-lock-link-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink(dir / "target", dir / "lock");
  auto lock = FileLock::acquire(dir / "lock");
  EXPECT_FALSE(lock);
  EXPECT_FALSE(fs::exists(dir / "target"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zyq::platform
