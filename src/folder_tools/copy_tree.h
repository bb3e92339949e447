// Copying folders for backups, restores and staging.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::folder_tools {

// Copies the content of `source` into `destination`, creating it and its
// missing parents. Files keep their permission bits and symbolic links are
// copied as links (never followed); FIFOs, sockets and devices are left out.
// A folder that is the destination or holds it is never entered, so a
// folder can be copied into a folder of its own. An entry that cannot be
// copied is skipped with a warning record and the copy goes on; `Io` when
// the destination cannot be made, or a folder cannot be listed or created.
// Whether an entry that cannot be copied fails the copy at its end.
enum class CopySkips { Tolerate, Fail };

Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination,
                          CopySkips skips = CopySkips::Tolerate);

// How long a replace waits for another replace of the same folder.
inline constexpr std::chrono::milliseconds kReplaceLockPatience = std::chrono::minutes(10);

// Replaces `destination` by a copy of `source`: the copy is made beside the
// destination and the two are swapped in one rename, so the destination is
// at every moment the old folder or the new one, never a mix, and a failed
// copy leaves it as it was. Where the file system cannot swap in one rename,
// the old folder is moved aside under a name that marks the swap as begun
// and the copy renamed into place; a run stopped between the two is
// finished by recover_interrupted_replace. The destination's own backup
// folder (which the agent core's folder holds) moves into the new folder
// instead of being replaced; a backup folder inside `source` is never
// copied. Waits at most `lock_patience` for another replace of the
// destination, then fails with `Io` naming it.
// `PluginDirNotFound` (the source's path) when the source folder is missing.
Result<void> copy_replace(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::chrono::milliseconds lock_patience = kReplaceLockPatience);

// A step on the staged copy before the swap.
using StagedStep = std::function<Result<void>(const std::filesystem::path& staged)>;

// copy_replace with `finish` run on the copy before the swap: its failure
// (or a skipped entry, with CopySkips::Fail) discards the copy and leaves
// `destination` as it was.
Result<void> copy_replace_with(const std::filesystem::path& source, const std::filesystem::path& destination,
                               CopySkips skips, const StagedStep& finish,
                               std::chrono::milliseconds lock_patience = kReplaceLockPatience);

// A new tree built beside a folder, to take the folder's place whole: the
// way of copy_replace_with for a caller that fills the tree over a longer
// time, or fills several before any of them takes its place. The folder's
// replace lock is held from the start, so no recovery of the folder takes
// the tree for a leftover; a tree that never takes its place is removed.
class StagedReplace {
 public:
  // An empty tree beside `folder` (whose parents are made), once what
  // interrupted replaces of it left is finished or removed. Waits at most
  // `lock_patience` for another replace of the folder.
  static Result<StagedReplace> begin(const std::filesystem::path& folder,
                                     std::chrono::milliseconds lock_patience = kReplaceLockPatience);

  StagedReplace(StagedReplace&& other) noexcept;
  StagedReplace& operator=(StagedReplace&&) = delete;
  StagedReplace(const StagedReplace&) = delete;
  StagedReplace& operator=(const StagedReplace&) = delete;
  ~StagedReplace();

  const std::filesystem::path& tree() const { return tree_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Puts the tree in place of the folder as copy_replace does (one swap, or
  // a rename where there is no folder yet); the old folder's backup folder
  // moves into the new one and the old folder goes. Once only.
  Result<void> put_in_place();

 private:
  StagedReplace(std::filesystem::path destination, std::filesystem::path tree, platform::FileLock lock);
  std::filesystem::path destination_;
  std::filesystem::path tree_;  // empty once placed
  platform::FileLock lock_;
};

// How a staged copy brings the source's own node_modules along: copied, or
// as a linked copy (linked_copy.h) for a tree that npm then works on, which
// retires a package folder whole rather than writing into its files (npm's
// hidden lock, which it writes in place, is a copy of its own).
enum class ModulesCopy { copied, linked };

// Fills `tree` (an empty folder, made when missing) with a copy of
// `source` as stage_copy_of makes it.
Result<void> copy_into_staged(const std::filesystem::path& source, const std::filesystem::path& tree, CopySkips skips,
                              ModulesCopy modules);

// StagedReplace::begin for `folder` with a copy of `source` in the tree (its
// backup folder left out): where copy_replace_with starts, for a caller
// that weighs the tree before choosing what takes the folder's place.
Result<StagedReplace> stage_copy_of(const std::filesystem::path& source, const std::filesystem::path& folder,
                                    CopySkips skips, std::chrono::milliseconds lock_patience = kReplaceLockPatience,
                                    ModulesCopy modules = ModulesCopy::copied);

// A new empty folder beside `destination` under the name of its staged
// copy: a folder renamed onto it takes its place in one step, and the next
// recovery of the destination removes what is left there.
Result<std::filesystem::path> new_staged_folder_beside(const std::filesystem::path& destination);

// The lock that every copy_replace and recovery of `destination` holds, in
// this and any other running copy of the program, taken within `patience`;
// else `Io` naming the destination.
Result<platform::FileLock> lock_replace(const std::filesystem::path& destination, std::chrono::milliseconds patience);

// Finishes what an interrupted copy_replace of `destination` left beside it:
// a swap stopped half way is completed, backups still inside the old folder
// move back into the destination, and the leftover folders are removed.
// copy_replace does this itself first; the backup listing calls it so
// backups are never hidden by a crash. A replace of the destination that is
// running right now is left alone: this never waits.
void recover_interrupted_replace(const std::filesystem::path& destination);

// recover_interrupted_replace for every folder of `folder` that a replace
// left something beside.
void recover_interrupted_replaces_in(const std::filesystem::path& folder);

// Removes the folder so that anyone looking at its name sees it whole or
// gone: it is renamed aside under the name of a replace's staged copy, then
// removed; what a stopped run leaves aside goes with the next recovery of
// the folder. A link in its place is removed itself. Holds the folder's
// replace lock, waiting at most `lock_patience`; `Io` when it cannot be
// moved.
Result<void> remove_folder_whole(const std::filesystem::path& folder, std::chrono::milliseconds lock_patience);

// Lets the owner write into the folder and every folder and file below it
// (links are not followed), so that removing it is not stopped by a
// read-only folder. Failures are ignored.
void make_removable(const std::filesystem::path& folder);

// The bytes of every regular file below the folder, links not followed; 0
// when it cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& folder);

}  // namespace zyq::folder_tools
