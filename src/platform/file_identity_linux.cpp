/*
 * Examines entries with lstat, so a link itself is judged and never its target. Identity is the
 * device and inode pair. Ownership compares the entry's owner with the effective user id.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zyq::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

bool is_own(const std::filesystem::path& path, mode_t type) {
  struct stat info {};
  // Masking with S_IFMT compares only the file type. A link therefore never counts as folder or
  // file.
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

}  // namespace

bool is_own_folder(const std::filesystem::path& path) { return is_own(path, S_IFDIR); }

bool is_own_regular_file(const std::filesystem::path& path) { return is_own(path, S_IFREG); }

}  // namespace zyq::platform
