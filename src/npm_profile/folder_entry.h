// What stands at a path in a profile, the entry itself: a link is never
// followed, as npm's tree may hold links a pack or a user planted. Whether
// anything stands there at all is inventory::exists_entry.
#pragma once

#include <filesystem>
#include <system_error>

#include "inventory/entry_kinds.h"

namespace zyq::npm_profile {

// Whether a folder stands there, not a link to one.
inline bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

// Whether a regular file stands there, not a link to one.
inline bool is_real_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace zyq::npm_profile
