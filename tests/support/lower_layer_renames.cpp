// Loaded with LD_PRELOAD into a program under test: a folder at or below
// $ZYQ_TEST_LOWER_LAYER cannot be renamed, and fails with EXDEV, as a
// folder in overlayfs's lower layer (a container image's) cannot; files,
// links and every other folder rename as usual. npm, which the program
// starts, renames as usual, so that the program finds npm's work to undo.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool in_lower_layer(int folder, const char* path) {
  if (strcmp(program_invocation_short_name, "node") == 0) return false;
  const char* layer = getenv("ZYQ_TEST_LOWER_LAYER");
  if (layer == nullptr || *layer == '\0' || path == nullptr) return false;
  // Only paths that name their place whole can be judged.
  if (path[0] != '/' && folder != AT_FDCWD) return false;
  char absolute[4096];
  if (path[0] == '/') {
    snprintf(absolute, sizeof absolute, "%s", path);
  } else {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return false;
    snprintf(absolute, sizeof absolute, "%s/%s", here, path);
  }
  const size_t length = strlen(layer);
  if (strncmp(absolute, layer, length) != 0 || (absolute[length] != '\0' && absolute[length] != '/')) return false;
  struct stat info {};
  return lstat(absolute, &info) == 0 && S_ISDIR(info.st_mode);
}

int plain_rename(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned flags) {
  if (in_lower_layer(old_folder, old_path) ||
      ((flags & RENAME_EXCHANGE) != 0 && in_lower_layer(new_folder, new_path))) {
    errno = EXDEV;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, flags));
}

}  // namespace

extern "C" int rename(const char* old_path, const char* new_path) {
  return plain_rename(AT_FDCWD, old_path, AT_FDCWD, new_path, 0);
}

extern "C" int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path) {
  return plain_rename(old_folder, old_path, new_folder, new_path, 0);
}

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) {
  return plain_rename(old_folder, old_path, new_folder, new_path, flags);
}
