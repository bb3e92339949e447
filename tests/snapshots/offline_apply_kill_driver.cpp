// offline-apply-kill-driver ARCHIVE PLUGIN_DIRECTORY
//
// Unpacks an offline pack once, for the kill-point test. Just before the
// unpack starts it makes one getppid system call, which the tracing test
// takes as the mark from which it counts system calls. Exit status 0 on
// success; 1 with the error's display text on stderr; 2 for bad arguments.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "snapshots/offline_unpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE PLUGIN_DIRECTORY\n", argv[0]);
    return 2;
  }
  ::syscall(SYS_getppid);
  const auto count = zyq::snapshots::extract_offline_pack(argv[1], argv[2]);
  if (!count) {
    std::fprintf(stderr, "%s\n", zyq::format_updater_error(count.error()).c_str());
    return 1;
  }
  return 0;
}
