#include "settling/stopped_runs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/file_names.h"
#include "folder_tools/install_lock.h"
#include "folder_tools/later_removal.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_folder_walk.h"
#include "npm/npm_login_file.h"
#include "npm/npm_own_files.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"
#include "settling/kept_aside_news.h"
#include "settling/kept_old_folder.h"
#include "settling/npm_undo_copy.h"
#include "text/path_text.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using npm_profile::is_real_folder;

constexpr std::chrono::milliseconds kNoWait{0};

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

bool is_empty_regular_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  return !ec && size == 0;
}

// An earlier version's lock file goes only when no copy of that version
// holds it; it is removed while we hold it, so no one locks it meanwhile.
// Those files were always empty: a file of such a name with content is the
// user's own and stays.
void remove_old_lock_files(const fs::path& folder) {
  for (const fs::path& entry : entries_of(folder)) {
    if (!inventory::is_old_lock_file_name(entry.filename().string()) || !is_empty_regular_file(entry)) continue;
    auto lock = platform::FileLock::acquire(entry, kNoWait);
    if (!lock || !is_empty_regular_file(entry)) continue;
    std::error_code ec;
    fs::remove(entry, ec);
  }
}

// The temporary files that killed writes of the files `wanted` accepts
// left in `folder`.
template <typename Wanted>
void remove_temporaries(const fs::path& folder, const Wanted& wanted) {
  for (const fs::path& entry : entries_of(folder)) {
    const auto target = platform::replaced_by_temporary(entry.filename().string());
    if (!target || !wanted(*target) || !npm_profile::is_real_file(entry)) continue;
    std::error_code ec;
    fs::remove(entry, ec);
  }
}

// The program links a killed records step was making: each is made under
// a temporary name in node_modules/.bin and renamed into place.
void remove_temporary_links(const fs::path& bin) {
  if (!is_real_folder(bin)) return;
  for (const fs::path& entry : entries_of(bin)) {
    std::error_code ec;
    if (!platform::replaced_by_temporary(entry.filename().string()) || !fs::is_symlink(fs::symlink_status(entry, ec))) {
      continue;
    }
    fs::remove(entry, ec);
  }
}

bool is_journal(const std::string& name) { return inventory::journaled_folder_of(name).has_value(); }

// Whether `relative` (to a profile) names one of npm's files there.
bool is_npm_profile_file(const std::string& relative) {
  return std::ranges::find(npm::kNpmRecordFiles, relative) != npm::kNpmRecordFiles.end();
}

// npm's files of a profile and our journals beside its packages: every
// writer of them holds the profile's install lock, so while we hold it no
// running copy is writing them. A killed writer's temporary files go, and
// a change stopped between a package's folder and its records is settled.
void settle_npm_work(const fs::path& profile, const npm_profile::RecordSources& sources, const KeptRuns& kept,
                     Settled& settled) {
  const fs::path modules = profile / "node_modules";
  // An npm run stopped while its undo copy was going back may have left
  // the profile without node_modules for a moment.
  if (!is_real_folder(modules) && !has_npm_undo_copy(profile)) return;
  auto lock = folder_tools::lock_install_target(profile, kNoWait);
  if (!lock) return;
  // First, so that what follows sees the profile whole. What was kept
  // aside is told even where a copy stays for later.
  Settled copies = settle_profile_undo_copies(profile, kept);
  if (copies.stays) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                          "npm 撤销副本留待下次处理: " + format_updater_error(*copies.stays));
  }
  settled.add(std::move(copies));
  if (!is_real_folder(modules)) return;
  remove_temporaries(profile, [](const std::string& name) { return is_npm_profile_file(name); });
  remove_temporaries(modules,
                     [](const std::string& name) { return is_npm_profile_file("node_modules/" + name) || is_journal(name); });
  remove_temporary_links(modules / ".bin");
  npm_profile::settle_records_journals_in(modules, sources);
  for (const fs::path& entry : entries_of(modules)) {
    if (!entry.filename().string().starts_with('@') || !is_real_folder(entry)) continue;
    remove_temporaries(entry, is_journal);
    npm_profile::settle_records_journals_in(entry, sources);
  }
}

// The temporary files of records saved beside backups: their writer holds
// the backup meanwhile, so one whose backup nobody holds (or which is gone)
// was left by a killed run.
void remove_unheld_record_temporaries(const fs::path& root) {
  for (const fs::path& entry : entries_of(root)) {
    const auto target = platform::replaced_by_temporary(entry.filename().string());
    if (!target || !target->ends_with(npm_profile::kNpmRecordsSuffix) || !npm_profile::is_real_file(entry)) continue;
    const fs::path backup = root / target->substr(0, target->size() - npm_profile::kNpmRecordsSuffix.size());
    std::optional<platform::FileLock> hold;
    if (is_real_folder(backup)) {
      auto held = platform::FileLock::hold_folder(backup, kNoWait);
      if (!held) continue;
      hold = std::move(*held);
    }
    std::error_code ec;
    fs::remove(entry, ec);
  }
}

// A folder where plugin folders lie side by side. An update stopped before
// its install scripts had run gets its old folder back first, before the
// new tree it leaves beside it is taken for a replace's leftover; what the
// put-back kept aside is added to `kept_aside`.
void clean_plugin_row(const fs::path& folder, Settled& settled) {
  if (!is_real_folder(folder)) return;
  settled.add(put_back_kept_old_folders_in(folder));
  folder_tools::recover_interrupted_replaces_in(folder);
  remove_old_lock_files(folder);
  // A plugin folder the row reaches through a link is updated behind it:
  // what a stopped update left lies beside the link's target.
  for (const fs::path& entry : entries_of(folder)) {
    std::error_code ec;
    if (!fs::is_symlink(entry, ec)) continue;
    const fs::path target = fs::canonical(entry, ec);
    if (ec || !is_real_folder(target) || target.parent_path() == fs::canonical(folder, ec)) continue;
    settled.add(put_back_kept_old_folders_in(target.parent_path()));
    folder_tools::recover_interrupted_replace(target);
  }
  // Kept old folders that a closed program was removing after its reply.
  folder_tools::finish_removals_in(folder);
}

// Finishes a replace of `place` that left nothing at its name, at the real
// path of the folder that holds it.
void recover_replace_of_missing(const fs::path& place) {
  fs::path named = place.lexically_normal();
  if (!named.has_filename()) named = named.parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(named, ec))) return;
  const fs::path row = fs::canonical(named.parent_path(), ec);
  if (ec) return;
  folder_tools::recover_interrupted_replace(row / named.filename());
}

void remove_abandoned_folder(const fs::path& entry) {
  if (!is_real_folder(entry)) return;
  // Held while we remove it, so a copy starting now cannot take it up.
  auto hold = platform::FileLock::hold_folder(entry, kNoWait);
  if (!hold) return;
  folder_tools::make_removable(entry);
  std::error_code ec;
  fs::remove_all(entry, ec);
}

}  // namespace

void remove_abandoned_folders(const fs::path& folder, std::string_view prefix) {
  for (const fs::path& entry : entries_of(folder)) {
    if (entry.filename().string().starts_with(prefix)) remove_abandoned_folder(entry);
  }
}

void remove_abandoned_folders(const fs::path& folder, bool (*abandoned)(std::string_view name)) {
  for (const fs::path& entry : entries_of(folder)) {
    if (abandoned(entry.filename().string())) remove_abandoned_folder(entry);
  }
}


Settled settle_stopped_runs(const std::vector<fs::path>& places, const npm_profile::RecordSources& sources,
                            const RunOwners& owners) {
  Settled settled;
  std::set<fs::path> done;
  // Every profile reached, in the order reached, for the operations' own
  // journals once every place is settled.
  std::vector<fs::path> journaled;
  for (const fs::path& given : places) {
    // A plugin folder reached through a link is settled at its real path,
    // where every npm run of ours works, and once however it is named.
    std::error_code ec;
    fs::path folder = fs::canonical(given, ec);
    if (ec) {
      // A replace of the place itself (an agent core's whole folder) that
      // stopped between its two renames leaves nothing at its name, only
      // the old folder aside.
      recover_replace_of_missing(given);
      folder = fs::canonical(given, ec);
    }
    if (ec || !is_real_folder(folder) || !done.insert(folder).second) continue;
    folder_tools::recover_interrupted_replace(folder);
    // A replace stages its new tree beside the plugin folder, wherever the
    // scan's walk reads plugin folders: a group's folder, a profile's
    // node_modules inside a folder of profiles.
    // npm's work is settled in the folder itself and in every profile whose
    // node_modules the walk reads, inside a folder of profiles too.
    std::set<fs::path> profiles = {folder};
    for (const fs::path& row : inventory::list_plugin_folders(folder, inventory::DiskTreeView()).rows) {
      clean_plugin_row(row, settled);
      if (row.filename() == inventory::kNodeModules) {
        profiles.insert(row.parent_path());
      } else if (has_npm_undo_copy(row)) {
        // A profile whose node_modules a stopped put-back had moved aside.
        profiles.insert(row);
      }
    }
    for (const fs::path& profile : profiles) {
      settle_npm_work(profile, sources, owners.kept, settled);
      // Undo copies that a closed program was removing after its reply.
      folder_tools::finish_removals_in(profile);
      if (std::ranges::find(journaled, profile) == journaled.end()) journaled.push_back(profile);
    }
    remove_abandoned_folders(folder / inventory::kBackupFolderName, folder_tools::is_unfinished_backup_name);
    remove_abandoned_folders(folder, kUnpackTreesPrefix);
    remove_unheld_record_temporaries(folder / inventory::kBackupFolderName);
  }
  // An operation's journal is read with the profile whole again.
  if (owners.finish_journals) {
    for (const fs::path& profile : journaled) {
      std::ranges::move(owners.finish_journals(profile), std::back_inserter(settled.steps));
    }
  }
  remove_abandoned_folders(platform::temp_dir(), kUpdateDownloadPrefix);
  npm::remove_abandoned_login_folders();
  return settled;
}

}  // namespace zyq::settling
