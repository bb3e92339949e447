#include "platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  std::string content;
  char buffer[64 * 1024];
  std::error_code failure;
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = last_error();
      break;
    }
    if (got == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failure) {
    return std::unexpected(failure);
  }
  return content;
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  std::error_code failure;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = last_error();
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!failure && ::fsync(fd) != 0) {
    failure = last_error();
  }
  // close() can report a deferred write error; it counts like any other.
  if (::close(fd) != 0 && !failure) {
    failure = last_error();
  }
  if (failure) {
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace zyq::platform
