// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zyq::model_test {

// Owns one temporary directory for as long as the object lives. Copying is deleted, so two objects
// cannot both remove the same folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp rewrites the trailing six X characters in place, so this string is also the buffer
    // that receives the final name.
    std::string pattern = (std::filesystem::temp_directory_path() / "model-test-XXXXXX").string();
    // A failure becomes a system_error carrying errno, so the test fails at construction instead
    // of running without a folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::system_category(), "mkdtemp");
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Owner permissions are added only to real directories, and symlinks are skipped. Errors go
      // into ec because a destructor must not throw.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    // remove_all also reports through ec, so a folder that cannot be removed is left behind
    // without notice.
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zyq::model_test
