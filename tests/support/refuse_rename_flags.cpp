// Loaded with LD_PRELOAD into a program under test: renameat2 refuses
// every flag with EINVAL, as NFS and many FUSE file systems do, and renames
// without flags go through as plain renames.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat(old_folder, old_path, new_folder, new_path);
}
