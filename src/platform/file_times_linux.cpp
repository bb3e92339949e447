#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zyq::platform {

std::optional<std::chrono::system_clock::time_point> creation_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0) {
    return std::nullopt;
  }
  const statx_timestamp* stamp = nullptr;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    stamp = &info.stx_btime;
  } else if ((info.stx_mask & STATX_CTIME) != 0) {
    stamp = &info.stx_ctime;
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(stamp->tv_sec) +
                                                                         nanoseconds(stamp->tv_nsec)));
}

std::optional<std::int64_t> birth_time_ns(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_BTIME) == 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

}  // namespace zyq::platform
