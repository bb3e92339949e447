// An exclusive lock shared by every copy of the program: an flock on a lock
// file, so two running instances serialise as well as two threads.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

namespace zyq::platform {

class FileLock {
 public:
  // Opens `lock_file`, creating it with mode 0600 when it is missing (never
  // through a symbolic link), and takes an exclusive lock on it. Waits at most
  // `patience` for another holder; then fails with std::errc::timed_out. The
  // folder must exist. The lock file is never removed: removing it would let
  // a late waiter lock a file that nobody else sees any more.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file,
                                                          std::chrono::milliseconds patience);
  // The same, waiting as long as the holder keeps the lock. Two holders in
  // one process exclude each other too, so a holder must not ask again for a
  // lock it already holds.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zyq::platform
