#include "updates/interrupted_work.h"

#include <chrono>
#include <string>
#include <system_error>

#include "inventory/own_work_names.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "updates/backups.h"
#include "updates/copy_tree.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kNoWait{0};

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// An earlier version's lock file goes only when no copy of that version
// holds it; it is removed while we hold it, so no one locks it meanwhile.
void remove_old_lock_files(const fs::path& folder) {
  for (const fs::path& entry : entries_of(folder)) {
    std::error_code ec;
    if (!inventory::is_old_lock_file_name(entry.filename().string())) continue;
    if (!fs::is_regular_file(fs::symlink_status(entry, ec))) continue;
    if (auto lock = platform::FileLock::acquire(entry, kNoWait)) fs::remove(entry, ec);
  }
}

// A folder where plugin folders lie side by side.
void clean_plugin_row(const fs::path& folder) {
  if (!is_real_folder(folder)) return;
  recover_interrupted_replaces_in(folder);
  remove_old_lock_files(folder);
}

}  // namespace

void remove_abandoned_folders(const fs::path& folder, std::string_view prefix) {
  for (const fs::path& entry : entries_of(folder)) {
    if (!entry.filename().string().starts_with(prefix) || !is_real_folder(entry)) continue;
    // Held while we remove it, so a copy starting now cannot take it up.
    auto hold = platform::FileLock::hold_folder(entry, kNoWait);
    if (!hold) continue;
    make_removable(entry);
    std::error_code ec;
    fs::remove_all(entry, ec);
  }
}

void clean_up_interrupted_work(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (!is_real_folder(folder)) continue;
    recover_interrupted_replace(folder);
    clean_plugin_row(folder);
    const fs::path modules = folder / "node_modules";
    clean_plugin_row(modules);
    for (const fs::path& entry : entries_of(modules)) {
      if (entry.filename().string().starts_with('@')) clean_plugin_row(entry);
    }
    remove_abandoned_folders(folder / kBackupFolderName, kPartialBackupPrefix);
  }
  remove_abandoned_folders(platform::temp_dir(), kUpdateDownloadPrefix);
}

}  // namespace zyq::updates
