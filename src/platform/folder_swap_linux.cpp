/*
 * Wraps renameat2 for one-step swaps and renames that refuse to replace, resolving relative paths
 * against the working folder. rename_no_replace lets the kernel refuse first and, only when
 * swap_refused says the file system lacks that flag, falls back to an lstat check followed by a
 * plain rename.
 */
#include "platform/folder_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> rename_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 unsigned flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return rename_with(a, b, RENAME_EXCHANGE);
}

bool swap_refused(const std::error_code& error) {
  // EINVAL, ENOSYS and EOPNOTSUPP are taken as the file system not supporting the flag; any other
  // error is treated as a failure of the rename itself.
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported;
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  auto renamed = rename_with(from, to, RENAME_NOREPLACE);
  if (renamed || !swap_refused(renamed.error())) return renamed;
  struct stat existing {};
  // lstat looks at the entry itself, so a dangling link at `to` also counts as existing; only
  // ENOENT lets the rename go ahead.
  if (::lstat(to.c_str(), &existing) == 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (errno != ENOENT) return std::unexpected(last_error());
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace zyq::platform
