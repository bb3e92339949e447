// Finding the backup that one install run made of a folder, by its name
// alone: "{backup name}_{YYYYmmdd_HHMMSS}", or with "_2", "_3", ... when a
// backup of that name already existed.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zyq::bundles {

// The local time of a journal record ("2026-03-01T09:15:02.512+08:00") in
// the form backups carry ("20260301_091502"); none when it is not of that
// form.
std::optional<std::string> backup_stamp_of_record_time(std::string_view record_time);

// The newest backup in `root` named exactly for `backup_name` whose time is
// not earlier than `since` (a backup stamp), or none. Only complete backups
// are found: they get their name when the copy has finished. Folders of
// other names, a prefix match like "{backup_name}_more_..." included, are
// never taken.
std::optional<std::filesystem::path> newest_backup_since(const std::filesystem::path& root,
                                                         std::string_view backup_name, std::string_view since);

// The backup `folder_name` in `root` when that is a name of `backup_name`'s
// backups (as above) and a real folder there, not a link; none otherwise.
// A name read from a file never leads out of `root`.
std::optional<std::filesystem::path> named_backup(const std::filesystem::path& root, std::string_view backup_name,
                                                  std::string_view folder_name);

}  // namespace zyq::bundles
