/*
 * Creates the target exclusively and asks the kernel with FICLONE to share the source's blocks. On
 * failure it removes the new target again.
 */
#include "platform/file_clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zyq::platform {

std::expected<void, std::error_code> clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto failure = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!source) return failure();
  // O_EXCL makes an existing `to` fail here, before any unlink, so that file is left alone.
  UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!target) return failure();
  if (::ioctl(target.get(), FICLONE, source.get()) != 0) {
    // errno is saved before close and unlink can overwrite it.
    const int error = errno;
    target.reset();
    ::unlink(to.c_str());
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  // A failed close also counts as failure, and the target is removed.
  if (const std::error_code closed = target.close()) {
    ::unlink(to.c_str());
    return std::unexpected(closed);
  }
  return {};
}

}  // namespace zyq::platform
