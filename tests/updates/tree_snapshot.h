// A folder tree as one comparable value: every entry below the folder with
// its kind, permission bits and content or link target.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/later_removals.h"

namespace zyq::updates_test {

using Tree = std::map<std::string, std::string>;

inline std::string file_content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Keys are paths relative to `root` ("a/b.txt"); values are
// "file 644 CONTENT", "dir 755" or "link TARGET". Entries whose name is in
// `left_out` are not entered. The tree as it settles: a removal that the
// code under test goes on with after its reply (an npm run's undo copy at
// the top of `root`) is waited for first, and stays in the tree when it
// does not end.
inline Tree tree_of(const std::filesystem::path& root, const std::string& left_out = {}) {
  namespace fs = std::filesystem;
  test::removals_finished_in(root);
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (!left_out.empty() && path.filename() == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    ::lstat(path.c_str(), &info);
    std::ostringstream mode;
    mode << std::oct << (info.st_mode & 0777);
    const std::string key = path.lexically_relative(root).generic_string();
    if (S_ISLNK(info.st_mode)) {
      tree[key] = "link " + fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      tree[key] = "dir " + mode.str();
    } else if (S_ISREG(info.st_mode)) {
      tree[key] = "file " + mode.str() + " " + file_content(path);
    } else {
      tree[key] = "special";
    }
  }
  return tree;
}

}  // namespace zyq::updates_test
