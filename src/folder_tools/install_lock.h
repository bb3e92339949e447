// One install at a time per target folder: every writer of a profile's
// package.json, lock file or node_modules holds this lock while it writes,
// in this and in any other running copy of the program.
#pragma once

#include <chrono>
#include <filesystem>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::folder_tools {

// How long lock_install_target waits when told no limit: longer than npm's
// time limit with its retries, so a second copy's install finishes first.
inline constexpr std::chrono::minutes kInstallLockPatience{20};

// Waits at most kInstallLockPatience for the lock of `folder`, creating the
// folder when it is missing (npm would create it anyway). The holder must
// not ask for it again. The lock lives in the user's lock folder, never in
// the target. A wait that runs out fails with lock_timeout_error.
Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder);

// The same, waiting at most `patience` for another holder; then `Io` with
// the timed-out error, which a caller that polls waits on again.
Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder,
                                               std::chrono::milliseconds patience);

// The error of a lock on `target` that was not free within its time.
UpdaterError lock_timeout_error(const std::filesystem::path& target);

}  // namespace zyq::folder_tools
