// An update whose new version runs install scripts where it stands keeps the
// plugin's old folder beside it, as ".NAME.update-old" on the same file
// system, from the moment the new tree takes the folder's place until the
// scripts have run. Every step is a rename, so at any moment a stop leaves
// the old folder whole at one of the two names: the update ends only when
// the kept folder goes, and the next start puts back a kept folder that a
// stopped update left, whatever stands at the folder's name then.
#pragma once

#include <filesystem>

#include "folder_tools/copy_tree.h"
#include "model/updater_error.h"

namespace zyq::updates {

// The old folder moves to its kept name, then the staged tree takes the
// folder's name. The caller holds the staged replace (and so the folder's
// replace lock) until the kept folder is dropped or put back. `Io` when a
// rename fails; the folder is then as it was.
Result<void> swap_keeping_old(folder_tools::StagedReplace& staged);

// The kept folder takes the folder's name again; what stood there goes.
// `Io` when a rename fails: the kept folder then stays for the next start.
Result<void> put_kept_old_back(const std::filesystem::path& folder);

// The update is done: the kept folder goes, first by a rename that ends it
// at once, then after the reply (folder_tools::remove_after_reply).
Result<void> drop_kept_old(const std::filesystem::path& folder);

// At the start: for each folder of `row` that a stopped update left kept
// beside it and no running copy is replacing, the old folder comes back.
void put_back_kept_old_folders_in(const std::filesystem::path& row);

}  // namespace zyq::updates
