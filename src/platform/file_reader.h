// Reading a file piece by piece.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace zyq::platform {

// Keeps the file it opened: a reader opened before the name is given to
// another file goes on reading the old content.
class FileReader {
 public:
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);
  // Like open, for a file that must be a regular one: a pipe, device or
  // socket in its place fails with WholeFileError::not_regular without
  // being waited for or read, a folder with "Is a directory".
  static std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Up to `buffer.size()` bytes; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);

 private:
  explicit FileReader(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace zyq::platform
