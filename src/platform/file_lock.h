// An exclusive lock that serialises the writers of one file, in this process
// and in any other running copy of the program.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Holds an exclusive flock on a lock file until destroyed. Each lock opens
// the file anew, so two threads of one process exclude each other just as
// two processes do.
class FileLock {
 public:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  // Closing the descriptor releases the lock.
  UniqueFd fd_;
};

// Creates the lock file when missing (mode 0600; it stays afterwards, holding
// nothing) and waits until the lock is ours.
std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& lock_path);

}  // namespace zyq::platform
