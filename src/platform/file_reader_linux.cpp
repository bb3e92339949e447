/*
 * Opens files as descriptors and reads them with system calls, turning every failure into a
 * std::error_code. open and open_regular are the only ways to get a FileReader; read and size then
 * work on that one descriptor, so both concern the file that was opened even if its name is later
 * moved. FileReadError values are reported under their own category, whose single instance lets
 * codes made at different times compare equal.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zyq::platform {
namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

class FileReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file read"; }
  // Any value outside the enum, such as 0 or 3, falls through the switch to the generic message
  // below.
  std::string message(int value) const override {
    switch (static_cast<FileReadError>(value)) {
      case FileReadError::not_regular: return "not a regular file";
      case FileReadError::too_large: return "file is larger than 16 MiB";
    }
    return "unknown file error";
  }
};

}  // namespace

const std::error_category& file_read_category() {
  // One static instance, because error categories compare by address and every code made here must
  // point at the same object.
  static const FileReadCategory category;
  return category;
}

std::error_code make_error_code(FileReadError error) { return {static_cast<int>(error), file_read_category()}; }

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return FileReader(std::move(fd));
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(last_error());
  struct stat info {};
  // fstat asks the opened descriptor rather than the name, so the type checked is that of the file
  // later read, even if the name is replaced in between.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FileReadError::not_regular));
  // The non-blocking flag was needed only for the open, so it is cleared before the descriptor is
  // handed to the reader.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return FileReader(std::move(fd));
}

std::expected<std::size_t, std::error_code> FileReader::read(std::span<char> buffer) {
  while (true) {
    // A read interrupted by a signal before any byte arrived is retried; every other error ends
    // the call.
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::uint64_t, std::error_code> FileReader::size() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return std::unexpected(last_error());
  // Asked of the descriptor each time, so a file that grew since it was opened reports its new
  // length.
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace zyq::platform
