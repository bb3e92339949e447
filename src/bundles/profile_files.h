// The profile's own files that npm rewrites on every install, and the
// staging folders npm leaves behind when it is killed. An install run backs
// the files up with its plugin backups so that an undo, in the run or at the
// next start, puts the whole profile back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"

namespace zyq::bundles {

// The backup of the profile files is named "{this}_{local time}" in the
// backup root. No npm package name begins with ".", so no plugin backup can
// take this name.
inline constexpr std::string_view kProfileBackupName = ".bundle-profile";

// Copies the profile files that exist into a new backup in `root` and
// returns its path; a file missing now is missing from the backup too.
Result<std::filesystem::path> backup_profile_files(const std::filesystem::path& root,
                                                   const std::filesystem::path& profile);

// Puts the files of the backup back into the profile, each replaced in one
// rename, and removes those the backup does not hold (they did not exist).
Result<void> restore_profile_files(const std::filesystem::path& backup, const std::filesystem::path& profile);

// The plugin's folder: node_modules/NAME under the profile; a scoped name
// is two levels.
std::filesystem::path plugin_folder(const std::filesystem::path& profile, std::string_view name);

// Removes the plugin's folder with everything below it, and its scope's
// folder when that is left empty. A folder already missing counts as
// removed.
std::error_code remove_plugin_folder(const std::filesystem::path& profile, std::string_view name);

// Removes what a killed npm left of the named packages: the folders
// ".{last part of the name}-{8 characters}" beside the package's folder,
// where npm keeps the old copy while it swaps in the new one.
void remove_npm_leftovers(const std::filesystem::path& profile, const std::vector<std::string>& names);

}  // namespace zyq::bundles
