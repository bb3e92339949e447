// One install at a time per target folder: every writer of a profile's
// package.json, lock file or node_modules holds this lock while it writes,
// in this and in any other running copy of the program.
#pragma once

#include <chrono>
#include <filesystem>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::updates {

inline constexpr const char* kInstallLockFileName = ".updater-install.lock";

// Waits for the lock of `folder`, creating the folder when it is missing
// (npm would create it anyway). The holder must not ask for it again.
Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder);

// The same, waiting at most `patience` for another holder; then `Io` with
// the timed-out error.
Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder,
                                               std::chrono::milliseconds patience);

}  // namespace zyq::updates
