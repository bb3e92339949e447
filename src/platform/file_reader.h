// Reading a file piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <type_traits>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Why a file was refused, beside the system's own errors.
enum class FileReadError {
  not_regular = 1,  // a FIFO, socket or device in the file's place
  too_large,        // more than the usual limit of whole-file reads
};
const std::error_category& file_read_category();
std::error_code make_error_code(FileReadError error);

// Keeps the file it opened: a reader opened before the name is given to
// another file goes on reading the old content.
class FileReader {
 public:
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);
  // Like open, for a file that must be a regular one: a pipe, device or
  // socket in its place fails with FileReadError::not_regular without
  // being waited for or read, a folder with "Is a directory". A link is
  // followed to the file it names.
  static std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path);

  // Up to `buffer.size()` bytes; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // The file's size now; it may still grow while it is read.
  std::expected<std::uint64_t, std::error_code> size() const;

 private:
  explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace zyq::platform

template <>
struct std::is_error_code_enum<zyq::platform::FileReadError> : std::true_type {};
