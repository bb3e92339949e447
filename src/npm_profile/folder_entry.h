// What stands at a path in a profile, the entry itself: a link is never
// followed, as npm's tree may hold links a pack or a user planted.
#pragma once

#include <filesystem>
#include <system_error>

namespace zyq::npm_profile {

// Whether anything stands there: a file, a folder, a link (also a broken one).
inline bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Whether a folder stands there, not a link to one.
inline bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

}  // namespace zyq::npm_profile
