/*
 * Reads small files that may be untrusted, and replaces files through a renamed temporary.
 * read_small_file checks the opened descriptor with fstat, then reads in 64 KiB chunks and checks
 * the limit again as bytes arrive; replace_file fills a hidden file beside the target and renames
 * it into place.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/whole_file.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  std::error_code failure;
  // fstat looks at the opened descriptor, not the path, so renaming the path after the open
  // changes nothing checked here.
  if (::fstat(fd, &info) != 0) {
    failure = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    failure = std::make_error_code(std::errc::invalid_argument);
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    failure = std::make_error_code(std::errc::file_too_large);
  }
  std::string content;
  char buffer[64 * 1024];
  // Runs only when every check passed; each failure leaves the loop and reaches the single close.
  while (!failure) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = last_error();
    } else if (got == 0) {
      break;
    } else if (content.size() + static_cast<std::size_t>(got) > limit) {
      failure = std::make_error_code(std::errc::file_too_large);  // grew while we read
    } else {
      content.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (failure) return std::unexpected(failure);
  return content;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  // For /d/conf.json the pattern is /d/.conf.json.XXXXXX, and mkostemp replaces the six X's.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  ::close(fd);
  const std::filesystem::path temporary = pattern;
  auto fail = [&](std::error_code failure) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  };
  if (auto written = write_file_synced(temporary, bytes); !written) return fail(written.error());
  struct stat old {};
  // Keeps only the permission bits of an existing target; when there is no target, 0644 is used.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::chmod(temporary.c_str(), mode) != 0) return fail(last_error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace zyq::platform
