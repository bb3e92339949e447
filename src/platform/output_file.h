// A file written from start to end in pieces, for output too large to hold
// in memory at once (archives).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace zyq::platform {

class OutputFile {
 public:
  // Creates the file or truncates an existing one.
  static std::expected<OutputFile, std::error_code> create(const std::filesystem::path& path);

  std::expected<void, std::error_code> write(std::string_view bytes);
  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // Flushes the bytes to the device and closes the file, so a rename that
  // follows never exposes a short file.
  std::expected<void, std::error_code> sync_and_close();

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace zyq::platform
