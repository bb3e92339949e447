// Files this process creates for itself: never one that already exists taken
// over, always close-on-exec, flushed to the device on request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Flushes a folder's entries to the device, so that a rename into it
// survives a crash. An empty path is the working folder, where a bare file
// name lives.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

class ExclusiveFile {
 public:
  // Creates `path` for writing with `mode`; fails when anything of that name
  // exists, a dangling link included.
  static std::expected<ExclusiveFile, std::error_code> create(const std::filesystem::path& path,
                                                        std::filesystem::perms mode);
  // Creates a file with a fresh name "{stem}XXXXXX" in `folder`, mode 0600.
  static std::expected<ExclusiveFile, std::error_code> create_unique(const std::filesystem::path& folder,
                                                               std::string_view stem);

  // Moving hands the open file over; the last owner closes it if it is
  // still open, and never removes it.

  const std::filesystem::path& path() const { return path_; }

  std::expected<void, std::error_code> write(std::string_view bytes);
  // Overwrites bytes already written, at `offset` from the start, without
  // moving the position that write() goes on from: for headers whose
  // fields are known only once the data after them is written.
  std::expected<void, std::error_code> write_at(std::uint64_t offset, std::string_view bytes);
  // Exactly these permission bits, whatever the process's umask.
  std::expected<void, std::error_code> set_mode(std::filesystem::perms mode);
  // Flushes the content to the device, then closes; a write error that the
  // system reports only now counts like any other.
  std::expected<void, std::error_code> sync_and_close();

 private:
  ExclusiveFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace zyq::platform
