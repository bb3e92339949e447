#include "settling/kept_old_folder.h"

#include <chrono>
#include <set>
#include <string>
#include <system_error>

#include "diagnostics/log.h"
#include "folder_tools/later_removal.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "npm_profile/folder_entry.h"
#include "platform/folder_swap.h"
#include "platform/private_files.h"
#include "settling/kept_old_record.h"
#include "text/path_text.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;
using inventory::exists_entry;
using npm_profile::is_real_folder;

fs::path kept_path(const fs::path& folder) {
  return folder.parent_path() / inventory::kept_old_name(folder.filename().string());
}

void warn(const std::string& line) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, line);
}

// The folder that holds `folder`, at its real path: the start reaches rows
// at their real paths, an update may name one through a link.
std::optional<EntryIdentity> row_identity(const fs::path& folder) {
  std::error_code ec;
  const fs::path row = fs::canonical(folder.parent_path(), ec);
  if (ec) return std::nullopt;
  return entry_identity(row);
}

// Whether `kept` is the very folder the record says was kept.
bool is_recorded_kept(const fs::path& kept, const KeptOldRecord& record) {
  return is_real_folder(kept) && entry_identity(kept) == record.kept;
}

bool is_placed_tree(const fs::path& folder, const KeptOldRecord& record) {
  return entry_identity(folder) == record.placed;
}

// Moves `entry` onto an empty folder under a replace's staged name beside
// `folder`, which takes it in one step; a stop before it is removed leaves
// it to the folder's next recovery.
Result<fs::path> move_to_staged(const fs::path& entry, const fs::path& folder) {
  auto aside = folder_tools::new_staged_folder_beside(folder);
  if (!aside) return std::unexpected(aside.error());
  std::error_code ec;
  fs::rename(entry, *aside, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*aside, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  return *aside;
}

void remove_staged(const fs::path& aside) {
  folder_tools::make_removable(aside);
  std::error_code ec;
  fs::remove_all(aside, ec);
  if (ec) warn("无法清理 " + text::path_text(aside) + ": " + ec.message());
}

// Moves what stands at the folder's name to a new name of our own beside
// it, where it is kept: a folder takes that name itself, anything else lies
// inside it under its own name.
Result<fs::path> keep_aside(const fs::path& folder) {
  auto made = platform::make_private_folder(folder.parent_path(), inventory::kept_aside_prefix(folder.filename().string()));
  if (!made) return std::unexpected(UpdaterError::io(made.error()));
  const fs::path target = is_real_folder(folder) ? *made : *made / folder.filename();
  std::error_code ec;
  fs::rename(folder, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*made, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  return target;
}

// What to do with what stands at the folder's name before the kept folder
// takes it.
enum class AtName { remove, keep };

// The recorded kept folder takes the folder's name; what stood there was
// moved aside first and goes back should the kept folder not move.
Result<PutBack> put_back(const fs::path& folder, AtName at_name) {
  const fs::path kept = kept_path(folder);
  std::optional<fs::path> moved;
  if (exists_entry(folder)) {
    auto aside = at_name == AtName::remove ? move_to_staged(folder, folder) : keep_aside(folder);
    if (!aside) return std::unexpected(aside.error());
    moved = std::move(*aside);
  }
  if (auto back = platform::rename_no_replace(kept, folder); !back) {
    if (moved) {
      std::error_code ignored;
      fs::rename(*moved, folder, ignored);
      // What lay inside a folder of ours under its own name leaves that
      // folder empty.
      if (!ignored && moved->filename() == folder.filename()) fs::remove(moved->parent_path(), ignored);
    }
    return std::unexpected(UpdaterError::io(back.error()));
  }
  remove_kept_old_record(folder);
  if (!moved) return PutBack{};
  if (at_name == AtName::remove) {
    remove_staged(*moved);
    return PutBack{};
  }
  return PutBack{.kept_aside = std::move(moved)};
}

// The start's settling of the old folder kept beside `folder`, whose
// replace lock the caller holds.
void settle_kept_old(const fs::path& folder, Settled& settled) {
  const fs::path kept = kept_path(folder);
  const auto record = read_kept_old_record(folder);
  if (!record) {
    if (exists_entry(kept)) warn("没有本程序的记录，留存的旧版本保持原样: " + text::path_text(kept));
    return;
  }
  if (row_identity(folder) != record->row) {
    warn("记录不属于此目录，留存的旧版本保持原样: " + text::path_text(kept_old_record_path(folder)));
    return;
  }
  if (!exists_entry(kept)) {
    // The update stopped before it kept the old folder, or after the kept
    // folder went: either way it changed nothing that needs putting back.
    remove_kept_old_record(folder);
    return;
  }
  if (!is_recorded_kept(kept, *record)) {
    warn("不是记录中留存的旧版本，保持原样: " + text::path_text(kept));
    return;
  }
  if (exists_entry(folder) && !is_placed_tree(folder, *record)) {
    // Someone put another folder there since: the old one would replace it.
    warn("插件目录已不是该次更新放入的版本，留存的旧版本保持原样: " + text::path_text(kept));
    return;
  }
  // Only the tree exactly as the update last left it is the update's own;
  // anything made or changed in it since may be the plugin's or the user's.
  const bool made_by_update = !exists_entry(folder) || tree_digest(folder) == record->tree;
  auto back = put_back(folder, made_by_update ? AtName::remove : AtName::keep);
  if (!back) {
    warn("无法恢复 " + text::path_text(folder) + " 的旧版本: " + format_updater_error(back.error()));
    return;
  }
  if (back->kept_aside) {
    warn("已恢复 " + text::path_text(folder) + " 的旧版本，插件目录原有内容已保留在 " +
         text::path_text(*back->kept_aside));
    settled.kept_aside.push_back({.profile = text::path_text(folder),
                          .copy = text::path_text(*back->kept_aside),
                          .kind = std::string(kKeptUpdateFolder)});
  }
}

}  // namespace

Result<void> swap_keeping_old(folder_tools::StagedReplace& staged) {
  const fs::path& folder = staged.destination();
  const fs::path kept = kept_path(folder);
  if (exists_entry(kept)) return std::unexpected(UpdaterError::io(std::make_error_code(std::errc::file_exists)));
  const auto row = row_identity(folder);
  const auto old = entry_identity(folder);
  const auto placed = entry_identity(staged.tree());
  const auto tree = tree_digest(staged.tree());
  if (!row || !old || !placed || !tree) {
    return std::unexpected(UpdaterError::io_message("无法记录留存的旧版本: " + text::path_text(folder)));
  }
  const auto begun = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (auto written = write_kept_old_record(
          folder, {.row = *row, .kept = *old, .placed = *placed, .begun_ns = begun.count(), .tree = *tree});
      !written) {
    return written;
  }
  if (auto moved = platform::rename_no_replace(folder, kept); !moved) {
    remove_kept_old_record(folder);
    return std::unexpected(UpdaterError::io(moved.error()));
  }
  if (auto moved = platform::rename_no_replace(staged.tree(), folder); !moved) {
    std::error_code back;
    fs::rename(kept, folder, back);
    if (!back) remove_kept_old_record(folder);
    return std::unexpected(UpdaterError::io(moved.error()));
  }
  return {};
}

Result<PutBack> put_kept_old_back(const fs::path& folder) {
  const fs::path kept = kept_path(folder);
  const auto record = read_kept_old_record(folder);
  if (!record || !is_recorded_kept(kept, *record)) {
    // Nothing of ours to put back: the folder stays as it is, never
    // removed for a kept folder that cannot take its place.
    if (record && !exists_entry(kept)) remove_kept_old_record(folder);
    return std::unexpected(
        UpdaterError::other("留存的旧版本 " + text::path_text(kept) + " 已不在或不是本次更新留存的，插件目录保持原样"));
  }
  // The run held the folder's replace lock since it placed its tree, so
  // that tree is what its own scripts left; anything else was put there by
  // others and is kept.
  return put_back(folder, !exists_entry(folder) || is_placed_tree(folder, *record) ? AtName::remove : AtName::keep);
}

std::string kept_aside_note(const PutBack& back) {
  if (!back.kept_aside) return {};
  return "；插件目录原有内容已保留在 " + text::path_text(*back.kept_aside);
}

bool kept_old_waits(const fs::path& folder) {
  const auto record = read_kept_old_record(folder);
  return record && is_recorded_kept(kept_path(folder), *record) &&
         (!exists_entry(folder) || is_placed_tree(folder, *record));
}

Result<void> drop_kept_old(const fs::path& folder) {
  const fs::path kept = kept_path(folder);
  auto record = read_kept_old_record(folder);
  if (record && is_recorded_kept(kept, *record)) {
    // Should we be stopped before the kept folder goes, the next start
    // knows the tree as the scripts left it for the update's own.
    if (auto tree = tree_digest(folder); tree && is_placed_tree(folder, *record)) {
      record->tree = std::move(*tree);
      if (auto written = write_kept_old_record(folder, *record); !written) {
        warn("无法更新留存旧版本的记录: " + format_updater_error(written.error()));
      }
    }
    // The rename ends the kept folder at once; the reply does not wait for
    // what it holds to go.
    if (auto removing = folder_tools::remove_after_reply(kept); !removing) return std::unexpected(removing.error());
    remove_kept_old_record(folder);
    return {};
  }
  if (exists_entry(kept)) warn("不是记录中留存的旧版本，保持原样: " + text::path_text(kept));
  const bool placed = record && is_placed_tree(folder, *record);
  if (record) remove_kept_old_record(folder);
  if (placed) return {};
  return std::unexpected(UpdaterError::other("留存的旧版本已不在，插件目录 " + text::path_text(folder) +
                                             " 已被其他程序改动，更新未完成"));
}

Settled settle_kept_old_of(const fs::path& folder) {
  Settled settled;
  auto lock = folder_tools::lock_replace(folder, folder_tools::kReplaceLockPatience);
  if (!lock) {
    settled.stays = std::move(lock.error());
    return settled;
  }
  settle_kept_old(folder, settled);
  return settled;
}

Settled put_back_kept_old_folders_in(const fs::path& row) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(row, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (auto name = inventory::kept_old_folder_of(entry)) names.insert(std::move(*name));
    if (auto name = inventory::kept_old_record_folder_of(entry)) names.insert(std::move(*name));
  }
  Settled settled;
  for (const std::string& name : names) {
    const fs::path folder = row / name;
    // A running update holds the folder's replace lock for as long as it
    // keeps the old folder.
    auto lock = folder_tools::lock_replace(folder, std::chrono::milliseconds(0));
    if (!lock) continue;
    settle_kept_old(folder, settled);
  }
  return settled;
}

}  // namespace zyq::settling
