// The install locks of several profiles, held together: an operation that
// reads or writes the plugin folders of a folder of profiles (an offline
// pack, its unpack) keeps every npm run of ours out of each profile it
// touches, so that it never reads a run half-way nor has its writes undone
// by one.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::folder_tools {

struct ProfileLocks {
  // By real path: a folder reached two ways is locked once, as one process
  // cannot take the same lock twice.
  std::map<std::filesystem::path, platform::FileLock> held;
};

// Takes the install lock of each of `folders` that is there and not held
// yet, in the order of their real paths, each waiting as
// lock_install_target does (its timed-out error when a holder stays). A
// folder that is not there has no npm run of ours in it. Gives whether
// any was taken: what the caller read there before may be a run's half-way
// work, to be read again. The locks taken before a failure stay held.
Result<bool> lock_more_profiles(ProfileLocks& locks, const std::vector<std::filesystem::path>& folders);

// The same for the profiles whose npm runs lay out `plugin_folders` (their
// install targets); a folder outside every profile needs none.
Result<bool> lock_profiles_of(ProfileLocks& locks, const std::vector<std::filesystem::path>& plugin_folders);

}  // namespace zyq::folder_tools
