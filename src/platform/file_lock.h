// An exclusive lock on a lock file, shared by every thread and every running
// copy of the program that names the same file.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zyq::platform {

class FileLock {
 public:
  // Creates the lock file when it is missing (never through a link) and
  // waits until the lock is ours. Two holders in one process exclude each
  // other too, so a holder must not ask again for a lock it already holds.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock; the file stays, so a waiter never locks a file that
  // is about to vanish.
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zyq::platform
