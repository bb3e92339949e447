/*
 * Finds the pnpm profile two levels above a plugin folder, and accepts it only when both
 * package.json and pnpm-lock.yaml exist there.
 */
#include "npm_profile/pnpm_profile.h"

namespace zyq::npm_profile {

namespace fs = std::filesystem;

std::optional<fs::path> pnpm_profile_folder_of(const fs::path& plugin_folder) {
  // A path with a trailing separator has no filename. Its parent then stands for the folder
  // itself: "p/node_modules/x/" becomes "p/node_modules/x".
  const fs::path folder = plugin_folder.has_filename() ? plugin_folder : plugin_folder.parent_path();
  if (!folder.has_parent_path() || !folder.parent_path().has_parent_path()) return std::nullopt;
  const fs::path profile = folder.parent_path().parent_path();
  if (profile.empty()) return std::nullopt;
  std::error_code ec;
  // An error while checking either file counts as absence.
  if (!fs::exists(profile / "package.json", ec) || !fs::exists(profile / "pnpm-lock.yaml", ec)) return std::nullopt;
  return profile;
}

}  // namespace zyq::npm_profile
