#include "folder_tools/copy_tree.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "folder_tools/install_lock.h"
#include "folder_tools/linked_copy.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_folder_walk.h"
#include "npm/npm_own_files.h"
#include "platform/file_clone.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/folder_swap.h"
#include "platform/random_bits.h"
#include "text/path_text.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;

// The destination and every folder above it: entering any of them would copy
// the copy into itself.
std::vector<FileIdentity> guarded_folders(const fs::path& destination) {
  std::vector<FileIdentity> guard;
  std::error_code ec;
  fs::path at = fs::absolute(destination, ec);
  if (ec) at = destination;
  while (true) {
    if (auto identity = platform::file_identity(at)) guard.push_back(*identity);
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  return guard;
}

bool is_guarded(const std::vector<FileIdentity>& guard, const fs::path& folder) {
  const auto identity = platform::file_identity(folder);
  return identity && std::ranges::find(guard, *identity) != guard.end();
}

void warn_skipped(const fs::path& entry, const std::error_code& why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
      "复制时跳过 " + text::path_text(entry) + ": " + why.message());
}

// What of the source's top level the copy leaves out: nothing, its backup
// folder, or its backup folder and its node_modules (which a staged copy
// then links).
enum class TopLevel { CopyAll, LeaveBackups, LeaveBackupsAndModules };

class TreeCopy {
 public:
  explicit TreeCopy(const fs::path& destination) : guard_(guarded_folders(destination)) {}

  Result<void> folder(const fs::path& source, const fs::path& destination, TopLevel top) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(destination, ec))) {
      fs::create_directories(destination, ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
    }
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(UpdaterError::io(ec));
      const fs::path from = it->path();
      if (top != TopLevel::CopyAll && from.filename() == inventory::kBackupFolderName) continue;
      if (top == TopLevel::LeaveBackupsAndModules && from.filename() == inventory::kNodeModules) continue;
      entry(from, destination / from.filename());
    }
    if (ec) return std::unexpected(UpdaterError::io(ec));
    // The folder's own permissions last, so a read-only source folder does
    // not stop its content from being written.
    const fs::file_status status = fs::status(source, ec);
    if (!ec) fs::permissions(destination, status.permissions() & fs::perms::all, ec);
    return {};
  }

 private:
  void entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return warn_skipped(from, ec);
    switch (status.type()) {
      case fs::file_type::symlink: {
        const fs::path target = fs::read_symlink(from, ec);
        if (!ec) replace_entry(to, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        if (ec) skip(from, ec);
        return;
      }
      case fs::file_type::directory: {
        if (is_guarded(guard_, from)) return;
        if (auto copied = folder(from, to, TopLevel::CopyAll); !copied) {
          diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
              "复制时跳过 " + text::path_text(from) + ": " + copied.error().payload);
          ++skipped_;
        }
        return;
      }
      case fs::file_type::regular: {
        replace_entry(to, ec);
        if (!ec && !cloned(from, to)) fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec) fs::permissions(to, status.permissions() & fs::perms::all, ec);
        if (ec) skip(from, ec);
        return;
      }
      default: return;  // FIFOs, sockets and devices are not plugin content
    }
  }

  // Removes an existing file or link in the way; a folder stays and makes
  // the copy of that entry fail.
  static void replace_entry(const fs::path& to, std::error_code& ec) {
    const fs::file_status existing = fs::symlink_status(to, ec);
    ec.clear();
    if (fs::exists(existing) && !fs::is_directory(existing)) fs::remove(to, ec);
  }

  // A shared-block clone where the file system makes one: a copy of a large
  // tree then costs next to nothing. Once it refuses, the rest of the copy
  // goes byte by byte without asking again.
  bool cloned(const fs::path& from, const fs::path& to) {
    if (clone_refused_) return false;
    const auto clone = platform::clone_file(from, to);
    if (!clone) clone_refused_ = true;
    return clone.has_value();
  }

  void skip(const fs::path& from, const std::error_code& why) {
    warn_skipped(from, why);
    ++skipped_;
  }

  std::vector<FileIdentity> guard_;
  bool clone_refused_ = false;

 public:
  // Entries left out so far.
  std::size_t skipped_ = 0;
};

Result<void> copy_tree(const fs::path& source, const fs::path& destination, TopLevel top,
                       CopySkips skips = CopySkips::Tolerate) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  TreeCopy copy(destination);
  if (auto copied = copy.folder(source, destination, top); !copied) return copied;
  if (skips == CopySkips::Fail && copy.skipped_ > 0) {
    return std::unexpected(UpdaterError::other("复制不完整，有 " + std::to_string(copy.skipped_) +
                                               " 个条目无法复制: " + text::path_text(source)));
  }
  return {};
}

// "a/b/" names the folder b; its name is what the leftovers are named after.
fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

fs::path parent_of(const fs::path& destination) {
  return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path moved_aside(const fs::path& staging) {
  return staging.parent_path() / (staging.filename().string() + std::string(inventory::kMovedAsideSuffix));
}

// Moves every backup of `from` into `into`, keeping what `into` already holds.
void move_backups(const fs::path& from, const fs::path& into) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return;
  if (!exists_entry(into)) {
    if (platform::rename_no_replace(from, into)) return;
  }
  fs::create_directories(into, ec);
  fs::directory_iterator it(from, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (auto moved = platform::rename_no_replace(it->path(), into / it->path().filename()); !moved) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
          "备份未能移回 " + text::path_text(it->path()) + ": " + moved.error().message());
    }
  }
}

// What replaces of each folder of `folder` left there, by the folder's name.
std::map<std::string, std::vector<fs::path>> leftovers_in(const fs::path& folder) {
  std::map<std::string, std::vector<fs::path>> leftovers;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (auto name = inventory::replaced_folder_of(it->path().filename().string())) {
      leftovers[*name].push_back(it->path());
    }
  }
  return leftovers;
}

std::vector<fs::path> leftovers_of(const fs::path& destination) {
  auto all = leftovers_in(parent_of(destination));
  const auto found = all.find(destination.filename().string());
  return found == all.end() ? std::vector<fs::path>{} : std::move(found->second);
}

// A swap by two renames stopped between them left no destination, the old
// folder aside and the new one staged. The new one was complete before the
// old one moved, so the swap goes on; without it, the old folder returns.
void finish_half_swap(const fs::path& destination, const std::vector<fs::path>& leftovers) {
  if (exists_entry(destination)) return;
  for (const fs::path& leftover : leftovers) {
    const std::string name = leftover.filename().string();
    if (!name.ends_with(inventory::kMovedAsideSuffix)) continue;
    const fs::path staged = leftover.parent_path() / name.substr(0, name.size() - inventory::kMovedAsideSuffix.size());
    const fs::path& back = exists_entry(staged) ? staged : leftover;
    if (auto moved = platform::rename_no_replace(back, destination); !moved) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
          "无法完成替换 " + text::path_text(destination) + ": " + moved.error().message());
    }
    return;
  }
}

void recover_unlocked(const fs::path& destination) {
  finish_half_swap(destination, leftovers_of(destination));
  std::error_code ec;
  for (const fs::path& leftover : leftovers_of(destination)) {
    if (fs::is_directory(fs::symlink_status(destination, ec))) {
      move_backups(leftover / inventory::kBackupFolderName, destination / inventory::kBackupFolderName);
    }
    make_removable(leftover);
    fs::remove_all(leftover, ec);
    if (ec) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
          "无法清理 " + text::path_text(leftover) + ": " + ec.message());
    }
  }
}

// Puts the staged copy in place of `destination` and returns where the old
// folder now is. One rename swaps the two; where the file system refuses
// that, the old folder moves aside under the marked name first.
Result<fs::path> swap_into_place(const fs::path& staging, const fs::path& destination) {
  auto swapped = platform::exchange_paths(staging, destination);
  if (swapped) return staging;
  if (!platform::swap_refused(swapped.error())) return std::unexpected(UpdaterError::io(swapped.error()));
  const fs::path old = moved_aside(staging);
  std::error_code ec;
  fs::rename(destination, old, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  fs::rename(staging, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(old, destination, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  return old;
}

// A new empty folder beside `destination` under the name of its staged
// copy, which the next recovery of the folder knows as ours. It is made as
// any new folder is (the umask applies), since a tree built in it keeps
// the mode it starts with.
std::expected<fs::path, UpdaterError> new_staged_folder(const fs::path& destination) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = inventory::replace_prefix(destination.filename().string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    // 62^6 is so far below 2^64 that the letters come out evenly.
    std::uint64_t bits = platform::random_bits();
    for (int letter = 0; letter < 6; ++letter, bits /= kLetters.size()) name += kLetters[bits % kLetters.size()];
    const fs::path staged = parent_of(destination) / name;
    if (::mkdir(staged.c_str(), 0777) == 0) return staged;
    if (errno != EEXIST) return std::unexpected(UpdaterError::io_from_errno(errno));
  }
  return std::unexpected(UpdaterError::io_from_errno(EEXIST));
}

}  // namespace

Result<void> copy_dir_all(const fs::path& source, const fs::path& destination, CopySkips skips) {
  return copy_tree(source, destination, TopLevel::CopyAll, skips);
}

void make_removable(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (fs::is_directory(status)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
    } else if (fs::is_regular_file(status)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, entry_ec);
    }
  }
}

Result<platform::FileLock> lock_replace(const fs::path& destination, std::chrono::milliseconds patience) {
  auto lock = platform::FileLock::acquire_for("replace", destination, patience);
  if (lock) return std::move(*lock);
  if (lock.error() == std::errc::timed_out) return std::unexpected(lock_timeout_error(destination));
  return std::unexpected(UpdaterError::io(lock.error()));
}

Result<fs::path> new_staged_folder_beside(const fs::path& destination) {
  return new_staged_folder(without_trailing_separator(destination));
}

void recover_interrupted_replace(const fs::path& folder) {
  const fs::path destination = without_trailing_separator(folder);
  if (leftovers_of(destination).empty()) return;
  auto lock = lock_replace(destination, std::chrono::milliseconds(0));
  if (!lock) return;
  recover_unlocked(destination);
}

void recover_interrupted_replaces_in(const fs::path& folder) {
  for (const auto& [name, leftovers] : leftovers_in(folder)) recover_interrupted_replace(folder / name);
}

Result<void> copy_replace(const fs::path& source, const fs::path& folder, std::chrono::milliseconds lock_patience) {
  return copy_replace_with(source, folder, CopySkips::Tolerate, {}, lock_patience);
}

Result<void> copy_replace_with(const fs::path& source, const fs::path& folder, CopySkips skips,
                               const StagedStep& finish, std::chrono::milliseconds lock_patience) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(text::path_text(source)));
  }
  auto staged = stage_copy_of(source, folder, skips, lock_patience);
  if (!staged) return std::unexpected(staged.error());
  if (finish) {
    if (auto finished = finish(staged->tree()); !finished) return finished;
  }
  return staged->put_in_place();
}

Result<void> copy_into_staged(const fs::path& source, const fs::path& tree, CopySkips skips, ModulesCopy modules) {
  if (modules == ModulesCopy::copied) return copy_tree(source, tree, TopLevel::LeaveBackups, skips);
  if (auto copied = copy_tree(source, tree, TopLevel::LeaveBackupsAndModules, skips); !copied) return copied;
  std::error_code ec;
  if (fs::symlink_status(source / inventory::kNodeModules, ec).type() == fs::file_type::not_found) return {};
  // npm writes its hidden lock in place: it alone is a copy of its own.
  return link_tree(source / inventory::kNodeModules, tree / inventory::kNodeModules,
                   {fs::path(npm::kNpmHiddenLock).lexically_relative(inventory::kNodeModules)});
}

Result<StagedReplace> stage_copy_of(const fs::path& source, const fs::path& folder, CopySkips skips,
                                    std::chrono::milliseconds lock_patience, ModulesCopy modules) {
  auto staged = StagedReplace::begin(folder, lock_patience);
  if (!staged) return std::unexpected(staged.error());
  if (auto copied = copy_into_staged(source, staged->tree(), skips, modules); !copied) {
    return std::unexpected(copied.error());
  }
  return staged;
}

Result<StagedReplace> StagedReplace::begin(const fs::path& folder, std::chrono::milliseconds lock_patience) {
  const fs::path destination = without_trailing_separator(folder);
  std::error_code ec;
  fs::create_directories(parent_of(destination), ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  auto lock = lock_replace(destination, lock_patience);
  if (!lock) return std::unexpected(lock.error());
  recover_unlocked(destination);
  auto staged = new_staged_folder(destination);
  if (!staged) return std::unexpected(staged.error());
  return StagedReplace(destination, std::move(*staged), std::move(*lock));
}

StagedReplace::StagedReplace(fs::path destination, fs::path tree, platform::FileLock lock)
    : destination_(std::move(destination)), tree_(std::move(tree)), lock_(std::move(lock)) {}

StagedReplace::StagedReplace(StagedReplace&& other) noexcept
    : destination_(std::move(other.destination_)),
      tree_(std::exchange(other.tree_, fs::path())),
      lock_(std::move(other.lock_)) {}

StagedReplace::~StagedReplace() {
  if (tree_.empty()) return;
  std::error_code ignored;
  make_removable(tree_);
  fs::remove_all(tree_, ignored);
}

Result<void> StagedReplace::put_in_place() {
  const fs::path staging = std::exchange(tree_, fs::path());
  auto discard = [&](UpdaterError error) -> Result<void> {
    std::error_code ignored;
    make_removable(staging);
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(error));
  };
  if (!exists_entry(destination_)) {
    if (auto moved = platform::rename_no_replace(staging, destination_); !moved) {
      return discard(UpdaterError::io(moved.error()));
    }
    return {};
  }
  auto old = swap_into_place(staging, destination_);
  if (!old) return discard(old.error());
  // Its backups come along; should we be stopped before they do, the next
  // copy_replace or backup listing moves them.
  move_backups(*old / inventory::kBackupFolderName, destination_ / inventory::kBackupFolderName);
  make_removable(*old);
  std::error_code ec;
  fs::remove_all(*old, ec);
  if (ec) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法清理 " + text::path_text(*old) + ": " + ec.message());
  }
  return {};
}

Result<void> remove_folder_whole(const fs::path& folder, std::chrono::milliseconds lock_patience) {
  const fs::path destination = without_trailing_separator(folder);
  auto lock = lock_replace(destination, lock_patience);
  if (!lock) return std::unexpected(lock.error());
  recover_unlocked(destination);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(destination, ec))) {
    fs::remove(destination, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    return {};
  }
  auto staged = new_staged_folder(destination);
  if (!staged) return std::unexpected(staged.error());
  const fs::path aside = *staged;
  // A folder renamed onto an empty one replaces it in one step.
  fs::rename(destination, aside, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(aside, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  make_removable(aside);
  fs::remove_all(aside, ec);
  if (ec) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法清理 " + text::path_text(aside) + ": " + ec.message());
  }
  return {};
}

std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      total += dir_size(it->path());
    } else if (fs::is_regular_file(status)) {
      const auto size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
  }
  return total;
}

}  // namespace zyq::folder_tools
