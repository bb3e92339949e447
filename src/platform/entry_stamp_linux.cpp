/*
 * Reads an entry's inode, mode, size and two timestamps with lstat. This turns them into a
 * comparable EntryStamp, with both times as integer nanoseconds.
 */
#include "platform/entry_stamp.h"

#include <sys/stat.h>

namespace zyq::platform {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  // Example: tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

std::optional<EntryStamp> entry_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryStamp{.inode = static_cast<std::uint64_t>(info.st_ino),
                    .mode = static_cast<std::uint32_t>(info.st_mode),
                    .size = static_cast<std::uint64_t>(info.st_size),
                    .modified_ns = nanoseconds(info.st_mtim),
                    .changed_ns = nanoseconds(info.st_ctim)};
}

}  // namespace zyq::platform
