// Loaded with LD_PRELOAD into a program under test: the program is killed
// with SIGKILL as soon as renameat2 has exchanged a folder into the place
// that ZYQ_KILL_AFTER_SWAP names, or a rename has moved an entry into that
// folder, so a test stops it exactly between a folder step and what must
// follow it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) {
  const long done = ::syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, flags);
  const char* watched = ::getenv("ZYQ_KILL_AFTER_SWAP");
  if (done == 0 && (flags & RENAME_EXCHANGE) != 0 && watched != nullptr && ::strcmp(new_path, watched) == 0) {
    ::kill(::getpid(), SIGKILL);
  }
  return static_cast<int>(done);
}

extern "C" int rename(const char* old_path, const char* new_path) {
  const long done = ::syscall(SYS_renameat2, AT_FDCWD, old_path, AT_FDCWD, new_path, 0);
  const char* watched = ::getenv("ZYQ_KILL_AFTER_SWAP");
  if (done == 0 && watched != nullptr) {
    const size_t length = ::strlen(watched);
    if (::strncmp(new_path, watched, length) == 0 && new_path[length] == '/') ::kill(::getpid(), SIGKILL);
  }
  return static_cast<int>(done);
}
