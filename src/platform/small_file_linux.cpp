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

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes) {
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
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::chmod(temporary.c_str(), mode) != 0) return fail(last_error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace zyq::platform
