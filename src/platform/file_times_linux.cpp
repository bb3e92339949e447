/*
 * Reads an entry's timestamps with statx and converts them to system_clock times, and sets a
 * file's times with utimensat. Each query asks only for the fields it needs and then checks
 * stx_mask, since a file system may leave a requested field unfilled; any failure yields nothing.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zyq::platform {
namespace {

std::chrono::system_clock::time_point time_of(const statx_timestamp& stamp) {
  using namespace std::chrono;
  // Seconds and nanoseconds are summed first, then cut down to system_clock's resolution: 5 s and
  // 250 ns on a microsecond clock give 5,000,000 µs.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(stamp.tv_sec) + nanoseconds(stamp.tv_nsec)));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> creation_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0) {
    return std::nullopt;
  }
  const statx_timestamp* stamp = nullptr;
  // The birth time is preferred; the change time stands in only when the file system reports no
  // birth time.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    stamp = &info.stx_btime;
  } else if ((info.stx_mask & STATX_CTIME) != 0) {
    stamp = &info.stx_ctime;
  } else {
    return std::nullopt;
  }
  return time_of(*stamp);
}

std::optional<std::int64_t> birth_time_ns(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_BTIME) == 0) {
    return std::nullopt;
  }
  // For example tv_sec 2 and tv_nsec 500 give 2'000'000'500.
  return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

std::optional<std::chrono::system_clock::time_point> change_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_CTIME, &info) != 0 || (info.stx_mask & STATX_CTIME) == 0) {
    return std::nullopt;
  }
  return time_of(info.stx_ctime);
}

std::optional<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0 || (info.stx_mask & STATX_MTIME) == 0) {
    return std::nullopt;
  }
  return time_of(info.stx_mtime);
}

// A null time list sets both the access and the modification time to the current time; flags 0
// follows a link to its target.
bool touch_file(const std::filesystem::path& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

}  // namespace zyq::platform
