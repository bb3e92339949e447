// Loaded with LD_PRELOAD into a program under test: a folder at or below
// $ZYQ_TEST_LOWER_LAYER cannot be renamed, and fails with EXDEV, as a
// folder in overlayfs's lower layer (a container image's) cannot; nor can a
// folder be renamed to a place there, as into a layer on another file
// system; files, links and every other folder rename as usual. npm, which the program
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

// The place `path` names whole, when it can be judged.
bool absolute_of(int folder, const char* path, char (&absolute)[4096]) {
  if (path == nullptr || (path[0] != '/' && folder != AT_FDCWD)) return false;
  if (path[0] == '/') {
    snprintf(absolute, sizeof absolute, "%s", path);
  } else {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return false;
    snprintf(absolute, sizeof absolute, "%s/%s", here, path);
  }
  return true;
}

bool is_folder(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether `path` lies at or below the layer, in a program the layer holds for.
bool lies_in_layer(int folder, const char* path, char (&absolute)[4096]) {
  if (strcmp(program_invocation_short_name, "node") == 0) return false;
  const char* layer = getenv("ZYQ_TEST_LOWER_LAYER");
  if (layer == nullptr || *layer == '\0' || !absolute_of(folder, path, absolute)) return false;
  const size_t length = strlen(layer);
  return strncmp(absolute, layer, length) == 0 && (absolute[length] == '\0' || absolute[length] == '/');
}

bool in_lower_layer(int folder, const char* path) {
  char absolute[4096];
  return lies_in_layer(folder, path, absolute) && is_folder(absolute);
}

// A folder from elsewhere renamed to a place in the layer.
bool into_lower_layer(int old_folder, const char* old_path, int new_folder, const char* new_path) {
  char from[4096];
  char to[4096];
  return lies_in_layer(new_folder, new_path, to) && !lies_in_layer(old_folder, old_path, from) &&
         absolute_of(old_folder, old_path, from) && is_folder(from);
}

int plain_rename(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned flags) {
  if (in_lower_layer(old_folder, old_path) || into_lower_layer(old_folder, old_path, new_folder, new_path) ||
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
