// What stands at a path, as the scan looks at it.
#pragma once

#include <filesystem>
#include <system_error>

namespace zyq::inventory {

// Whether anything stands there, of whatever kind (a broken link too).
inline bool exists_entry(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Whether a symbolic link stands there (not followed).
inline bool is_link_entry(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// Whether a folder stands there, a link to one included.
inline bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace zyq::inventory
