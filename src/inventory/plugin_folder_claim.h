// One operation at a time per plugin folder: an update, a restore, an
// uninstall or a switch holds the folder's claim while it works on it, in
// this and in any other running copy of the program.
#pragma once

#include <filesystem>
#include <vector>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::inventory {

// Takes the claim of `folder` without waiting: a folder that another
// operation holds is refused with `Other` naming it, rather than letting the
// second operation undo the first. The claim lives in the user's lock
// folder, keyed by the folder's place, so it survives the folder being
// swapped or removed and leaves nothing beside it.
Result<platform::FileLock> claim_plugin_folder(const std::filesystem::path& folder);

// Claims, the same way, every plugin folder that a scan of `folder` lists
// other than `folder` itself: whoever replaces the whole folder (the agent
// core's, which is the plugin directory) replaces theirs too. The first
// refusal gives back the claims taken so far.
Result<std::vector<platform::FileLock>> claim_plugin_folders_inside(const std::filesystem::path& folder);

}  // namespace zyq::inventory
