// Removing a large folder of ours that nothing needs any more (an npm run's
// undo copy, an update's kept old folder) costs one call for every entry it
// holds: tens of seconds for a plugin that keeps many data folders. So the
// reply does not wait for it. The folder is first renamed, in one step and
// in the folder where it lies, to ".updater-removing-XXXXXX": a name that
// nothing settles, restores or lists, so that from then on a stop at any
// moment leaves a folder that is only ever removed. A thread of its own then
// removes it, holding it (platform::FileLock::hold_folder) for as long as it
// works. The window's program does not wait for that thread when it ends: a
// window that closed must not leave a process behind that the next launch
// would hand itself to. What a closed program left is finished at the next
// start (finish_removals_in). A tool that ends after one call waits
// (wait_for_removals).
#pragma once

#include <filesystem>
#include <optional>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::folder_tools {

// Renames the folder `folder` (never through a link) to a fresh removal name
// in its parent and starts its removal there, which goes on after this
// returns. `hold`, when given, is the caller's hold on the folder, which the
// removal takes over; else it takes one of its own. The removal name, or
// `Io` when the rename failed: the folder then stays where it was, for the
// caller to remove otherwise.
Result<std::filesystem::path> remove_after_reply(const std::filesystem::path& folder,
                                                 std::optional<platform::FileLock> hold = std::nullopt);

// Returns once every removal this process started has ended.
void wait_for_removals();

// At the start: removes, on a thread of its own as above, each folder of
// this user under a removal name in `folder` that no running copy of the
// program holds.
void finish_removals_in(const std::filesystem::path& folder);

}  // namespace zyq::folder_tools
