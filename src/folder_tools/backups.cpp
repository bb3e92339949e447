/*
 * Makes, lists and removes-after-backup plugin folders under the backup root. A backup is copied
 * into a staging folder that mkdtemp creates under the partial-backup prefix. It stays locked
 * while it fills and is then renamed to its final name. An unfinished copy therefore never carries
 * a backup's name, and the listing skips it. Listing and backing up both first call
 * recover_interrupted_replace on the root's parent.
 */
#include "folder_tools/backups.h"

#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "folder_tools/copy_tree.h"
#include "folder_tools/file_names.h"
#include "inventory/own_work_names.h"
#include "model/validate_directory.h"
#include "platform/file_lock.h"
#include "platform/file_times.h"
#include "platform/folder_swap.h"
#include "text/path_text.h"
#include "text/unicode_text.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;

// Same-second backups of one plugin get a counter; the bound only keeps a
// broken file system from looping for ever.
constexpr int kMaxNameTries = 1000;

// Tries name, then name_2, name_3 and so on, up to name_1000. Only an error meaning the name is
// taken moves on to the next name; any other error ends the search.
Result<fs::path> publish_backup(const fs::path& staging, const fs::path& root, const std::string& name) {
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const fs::path target = root / (attempt == 1 ? name : name + "_" + std::to_string(attempt));
    auto moved = platform::rename_no_replace(staging, target);
    if (moved) return target;
    // Either code can mean that the target already exists.
    if (moved.error() != std::errc::file_exists && moved.error() != std::errc::directory_not_empty) {
      return std::unexpected(UpdaterError::io(moved.error()));
    }
  }
  // All names are taken. This is reported as file_exists, and the caller then removes the staging
  // folder.
  return std::unexpected(UpdaterError::io(std::make_error_code(std::errc::file_exists)));
}

// Another replace of the folder finishes within this.
constexpr std::chrono::seconds kRemoveLockPatience{2};

bool remove_folder(const fs::path& folder) { return remove_folder_whole(folder, kRemoveLockPatience).has_value(); }

}  // namespace

Result<fs::path> backup_root_for(const AppConfig& config) {
  if (!text::has_visible_text(config.plugin_directory)) {
    return std::unexpected(UpdaterError::other("未设置插件目录，无法使用备份"));
  }
  if (auto absolute = refuse_relative_folder(config.plugin_directory); !absolute) {
    return std::unexpected(std::move(absolute.error()));
  }
  return fs::path(config.plugin_directory) / inventory::kBackupFolderName;
}

std::string windows_file_time_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
  constexpr long long kEpochOffset = 116'444'736'000'000'000LL;
  // Example: the Unix epoch gives 0 + 116444736000000000, and one second later adds 10000000. The
  // cast truncates anything finer than 100 ns.
  const long long intervals = duration_cast<duration<long long, std::ratio<1, 10'000'000>>>(when.time_since_epoch()).count();
  return "SystemTime { intervals: " + std::to_string(intervals + kEpochOffset) + " }";
}

Result<std::vector<BackupEntry>> list_backup_folder(const fs::path& root) {
  std::error_code ec;
  recover_interrupted_replace(root.parent_path());
  if (!fs::exists(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
  }
  std::vector<BackupEntry> backups;
  fs::directory_iterator it(root, ec);
  if (ec) return backups;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure while advancing ends the listing and keeps the entries read so far.
    if (ec) break;
    std::error_code entry_ec;
    // symlink_status does not follow links, so a link to a folder is not a folder here and is not
    // listed.
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) return std::unexpected(UpdaterError::io(entry_ec));
    if (!fs::is_directory(status)) continue;
    const std::string name = text::path_text(it->path().filename());
    if (is_unfinished_backup_name(name)) continue;
    const auto created = platform::creation_time(it->path());
    backups.push_back(BackupEntry{name, text::path_text(it->path()), dir_size(it->path()),
                                  created ? windows_file_time_text(*created) : std::string()});
  }
  // Sorts by bytes, not by number: name_2 comes before name_10 because '2' is above '1'.
  std::ranges::sort(backups, [](const BackupEntry& a, const BackupEntry& b) { return a.name > b.name; });
  return backups;
}

Result<fs::path> backup_with_timestamp(const fs::path& root, const fs::path& source, std::string_view prefix,
                                       CopySkips skips) {
  std::error_code ec;
  recover_interrupted_replace(root.parent_path());
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  // The same cleaned prefix names both the staging folder and the final backup.
  const std::string safe = backup_name_prefix(prefix);
  const std::string name = safe + "_" + local_timestamp(std::chrono::system_clock::now());
  if (!fs::is_directory(source, ec)) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(text::path_text(source)));
  }
  std::string pattern = (root / (std::string(inventory::kPartialBackupPrefix) + safe + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place with a unique suffix and creates the folder. On failure,
  // its errno becomes the Io error.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(UpdaterError::io_from_errno(errno));
  const fs::path staging = pattern;
  // Held until the backup is published or gone: the start-up clean-up
  // removes only unfinished backups that nobody holds.
  const auto hold = platform::FileLock::hold_folder(staging, std::chrono::milliseconds(0));
  auto copied = copy_dir_all(source, staging, skips);
  auto published = copied ? publish_backup(staging, root, name) : Result<fs::path>(std::unexpected(copied.error()));
  // On any failure the staging folder is removed, and errors from that removal are ignored.
  if (!published) fs::remove_all(staging, ec);
  return published;
}

Result<fs::path> backup_then_remove(const fs::path& root, const fs::path& folder, std::string_view prefix,
                                    const BackupStep& before_removal) {
  // The folder goes away for good: only a backup that holds every file
  // stands in for it.
  auto backup = backup_with_timestamp(root, folder, prefix, CopySkips::Fail);
  if (!backup) return backup;
  std::error_code ec;
  // The folder may have gone while the backup ran. symlink_status lets a dangling link still count
  // as present.
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(text::path_text(folder)));
  }
  // The step sees the published backup. If it fails, both the folder and the backup stay in place.
  if (before_removal) {
    if (auto ready = before_removal(*backup); !ready) return std::unexpected(std::move(ready.error()));
  }
  if (remove_folder(folder)) return backup;
  // Up to four attempts in all: three more after 400 ms pauses, about 1.2 s of sleep on top of
  // each attempt's own lock wait.
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (remove_folder(folder)) return backup;
  }
  return std::unexpected(
      UpdaterError::other("目录无法删除（可能正被 ZYQ Agent 占用或权限不足）: " + text::path_text(folder)));
}

}  // namespace zyq::folder_tools
