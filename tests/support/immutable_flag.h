// The immutable flag of a folder or file, which refuses every change even to root:
// how tests make a step of an undo fail.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace zyq::test {

// Sets or clears the flag; false where the file system has none.
inline bool set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Whether the file system of `folder` (or of a file) keeps the flag.
inline bool keeps_immutable_flag(const std::filesystem::path& folder) {
  return set_immutable(folder, true) && set_immutable(folder, false);
}

}  // namespace zyq::test
