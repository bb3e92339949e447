#include "platform/folder_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>

namespace zyq::platform {
namespace {

std::expected<void, std::error_code> rename_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 unsigned flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return rename_with(a, b, RENAME_EXCHANGE);
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  return rename_with(from, to, RENAME_NOREPLACE);
}

}  // namespace zyq::platform
