#include "folder_tools/profile_locks.h"

#include <set>
#include <system_error>
#include <utility>

#include "folder_tools/install_lock.h"
#include "npm_profile/npm_records.h"

namespace zyq::folder_tools {

namespace fs = std::filesystem;

Result<bool> lock_more_profiles(ProfileLocks& locks, const std::vector<fs::path>& folders) {
  std::set<fs::path> missing;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec) || locks.held.contains(real)) continue;
    missing.insert(std::move(real));
  }
  // By real path, the order every such operation takes them in: two that
  // want the same ones wait at the first they share, not each holding one
  // the other waits for.
  for (const fs::path& folder : missing) {
    auto lock = lock_install_target(folder);
    if (!lock) return std::unexpected(std::move(lock.error()));
    locks.held.emplace(folder, std::move(*lock));
  }
  return !missing.empty();
}

Result<bool> lock_profiles_of(ProfileLocks& locks, const std::vector<fs::path>& plugin_folders) {
  std::vector<fs::path> profiles;
  for (const fs::path& folder : plugin_folders) {
    if (auto profile = npm_profile::install_target_of(folder)) profiles.push_back(std::move(*profile));
  }
  return lock_more_profiles(locks, profiles);
}

}  // namespace zyq::folder_tools
