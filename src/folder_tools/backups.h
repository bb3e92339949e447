// Timestamped backups of plugin folders in the backup root, and their listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_tools/copy_tree.h"
#include "model/app_config.h"
#include "model/backup_entry.h"
#include "model/updater_error.h"

namespace zyq::folder_tools {

// The backup root of the configured plugin folder (the setting as stored,
// joined with ".updater_backups"). A blank or relative setting is refused
// rather than putting backups into the program's working folder.
Result<std::filesystem::path> backup_root_for(const AppConfig& config);

// The backups in the root, newest first by name (descending byte order).
// Creates the root when it is missing (`Io` when that fails); a root that
// cannot be listed gives an empty list; `Io` when a listed folder's details
// cannot be read. Links, files and unfinished backups are not listed.
Result<std::vector<BackupEntry>> list_backup_folder(const std::filesystem::path& root);

// Copies `source` into the root as "{backup_name_prefix(prefix)}_{local time}",
// with "_2", "_3", ... added when a backup of that name already exists.
// Returns the new backup's path. `PluginDirNotFound` (the source's path)
// when the source folder is missing.
// With CopySkips::Fail, an entry that cannot be copied fails the backup and
// no backup is left.
Result<std::filesystem::path> backup_with_timestamp(const std::filesystem::path& root,
                                                    const std::filesystem::path& source, std::string_view prefix,
                                                    CopySkips skips = CopySkips::Tolerate);

// backup_with_timestamp, then `before_removal` with the backup's path, then
// removes the folder whole (remove_folder_whole), and returns the backup's
// path. Nothing is removed when the backup fails or leaves out any entry, or
// when `before_removal` fails (its error; the backup stays). A folder that
// resists removal is tried three more times 400 ms apart, then fails with
// `Other`; the backup stays.
using BackupStep = std::function<Result<void>(const std::filesystem::path& backup)>;

Result<std::filesystem::path> backup_then_remove(const std::filesystem::path& root, const std::filesystem::path& folder,
                                                 std::string_view prefix, const BackupStep& before_removal = {});

// A creation time as "SystemTime { intervals: N }", N being 100-nanosecond
// intervals since 1601-01-01 00:00 UTC.
std::string windows_file_time_text(std::chrono::system_clock::time_point when);

}  // namespace zyq::folder_tools
