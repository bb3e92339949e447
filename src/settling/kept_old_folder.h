// An update whose new version runs install scripts where it stands keeps the
// plugin's old folder beside it, as ".NAME.update-old" on the same file
// system, from the moment the new tree takes the folder's place until the
// scripts have run. Before anything changes, the update writes its record
// beside them (kept_old_record.h): which entry it keeps, which tree it
// places and what that tree holds. Every step is a rename, so at any moment
// a stop leaves the old folder whole at one of the two names: the update
// ends only when the kept folder goes, and the next start (or, before it,
// the next update of that folder) puts back a kept folder that a stopped
// update left, where the record names it and the disk agrees. A kept folder's name alone is never obeyed, and what stands
// at the plugin's name is moved aside, never removed, before the kept folder
// takes its place; it is kept for the user unless it is what the update
// made, unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_tools/copy_tree.h"
#include "model/updater_error.h"
#include "settling/settled.h"

namespace zyq::settling {

// The kind of what the put-back of an update's old folder kept aside: the
// folder that stood at the plugin's name.
inline constexpr std::string_view kKeptUpdateFolder = "update-folder";

// The record is written, then the old folder moves to its kept name, then
// the staged tree takes the folder's name. The caller holds the staged
// replace (and so the folder's replace lock) until the kept folder is
// dropped or put back. `Io` when the record cannot be written or a rename
// fails; the folder is then as it was.
Result<void> swap_keeping_old(folder_tools::StagedReplace& staged);

// What a put-back did with what stood at the folder's name.
struct PutBack {
  // Where it was kept, when it was not the tree the update placed.
  std::optional<std::filesystem::path> kept_aside;
};

// The kept folder takes the folder's name again, only where the record
// names it: the tree the update placed goes; anything else that stands
// there is kept aside. Without a kept folder the record names, the folder
// is left as it is, with an error saying so. `Io` when a rename fails: the
// kept folder then stays for the next start.
Result<PutBack> put_kept_old_back(const std::filesystem::path& folder);

// What a reply adds where the put-back kept something aside: where it lies.
std::string kept_aside_note(const PutBack& back);

// Whether the next start would put the kept folder back: the record names
// it and the folder's name holds the tree the update placed, or nothing.
bool kept_old_waits(const std::filesystem::path& folder);

// The update is done: the kept folder goes, first by a rename that ends it
// at once, then after the reply (folder_tools::remove_after_reply), and its
// record with it. Where the kept folder is gone already or
// is not the one recorded, the update is done while the folder holds the
// tree it placed (a folder at the kept name is left as found); else the
// error says the folder was changed by others.
Result<void> drop_kept_old(const std::filesystem::path& folder);

// Before an update acts on `folder`: what a stopped update of it left kept
// beside it, which no start has settled yet, is settled as the start
// settles it (put_back_kept_old_folders_in), under the folder's replace
// lock, waited for as a replace waits. What was kept aside, for the user;
// what stays is `Io` naming the folder when the lock cannot be had.
Settled settle_kept_old_of(const std::filesystem::path& folder);

// At the start: for each folder of `row` that a stopped update left kept
// beside it and no running copy is replacing, the old folder comes back
// where the record and the disk agree; kept folders without such a record,
// or whose folder holds something else than the update placed, are left as
// found and logged. What stood at the folder's name and held more than the
// update made is kept aside and answered, for the user to be told.
Settled put_back_kept_old_folders_in(const std::filesystem::path& row);

}  // namespace zyq::settling
