#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/known_folders.h"
#include "platform/private_files.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<UniqueFd, std::error_code> open_private_file_for_writing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(last_error());
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
  return fd;
}

std::expected<std::filesystem::path, std::error_code> make_private_temp_dir(std::string_view prefix) {
  std::string pattern = (temp_dir() / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  return std::filesystem::path(pattern);
}

}  // namespace zyq::platform
