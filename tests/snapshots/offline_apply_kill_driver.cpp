// offline-apply-kill-driver ARCHIVE PLUGIN_DIRECTORY [BACKUP_ROOT]
//
// Unpacks an offline pack once, for the kill-point test, keeping the
// folders it replaces in BACKUP_ROOT when given. Just before the
// unpack starts it makes one getppid system call, which the tracing test
// takes as the mark from which it counts system calls. Exit status 0 on
// success; 1 with the error's display text on stderr; 2 for bad arguments.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "snapshots/offline_unpack.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE PLUGIN_DIRECTORY [BACKUP_ROOT]\n", argv[0]);
    return 2;
  }
  zyq::snapshots::UnpackOptions options;
  if (argc == 4) options.backup_root = argv[3];
  ::syscall(SYS_getppid);
  const auto count = zyq::snapshots::extract_offline_pack(argv[1], argv[2], options);
  if (!count) {
    std::fprintf(stderr, "%s\n", zyq::format_updater_error(count.error()).c_str());
    return 1;
  }
  return 0;
}
