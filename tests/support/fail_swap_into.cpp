// Loaded with LD_PRELOAD into a program under test: renameat2 fails with
// EIO, changing nothing, when it would put an entry in the place that
// ZYQ_FAIL_SWAP_INTO names, so a test sees a step fail after the ones
// before it took effect.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) {
  const char* watched = ::getenv("ZYQ_FAIL_SWAP_INTO");
  if (watched != nullptr && ::strcmp(new_path, watched) == 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, flags));
}
