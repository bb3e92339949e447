/*
 * Appends bytes durably on Linux. The first open uses O_EXCL so the call learns whether it created
 * the file, and falls back to a plain append open on EEXIST. One write, retried only on EINTR,
 * must take the whole buffer. Then the file is fsynced and closed, and only a file this call
 * created gets its folder synced.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, std::error_code> append_durably(const std::filesystem::path& path, std::string_view bytes) {
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // If the file vanishes between the two opens, the second open has no O_CREAT and fails, and that
  // error is returned.
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd file(fd);
  ssize_t written = -1;
  do {
    written = ::write(file.get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return std::unexpected(last_error());
  // A partial line cannot be finished by a second write without another
  // writer's line landing in between.
  if (static_cast<std::size_t>(written) != bytes.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
  if (::fsync(file.get()) != 0) return std::unexpected(last_error());
  if (auto closed = file.close()) return std::unexpected(closed);
  if (created) {
    if (auto synced = sync_folder(path.parent_path()); !synced) {
      return std::unexpected(synced.error());
    }
  }
  return {};
}

}  // namespace zyq::platform
