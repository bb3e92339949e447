// What an operation that replaces or removes a plugin folder holds while it
// works on it: the folder's claim, and the install lock of the profile
// whose files it writes.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::folder_tools {

struct FolderClaims {
  platform::FileLock folder;
  // With a whole directory (the agent core's folder, which is the plugin
  // directory): every plugin folder inside it, which is replaced with it.
  std::vector<platform::FileLock> inside;
};

enum class ClaimScope { folder, whole_directory };

// Claims `folder` without waiting, and with `whole_directory` every plugin
// folder inside it; the first refusal is the error.
Result<FolderClaims> claim_folder(const std::filesystem::path& folder, ClaimScope scope);

// The install lock of `target` when there is one, waiting for an npm install
// that holds it; `Other` ("无法锁定安装目录: {}") when it cannot be had.
Result<std::optional<platform::FileLock>> lock_install_target_of(const std::optional<std::filesystem::path>& target);

// The install lock of the profile whose npm runs lay out `folder` (its
// install target; with `whole_directory`, the folder itself), taken without
// waiting, for the commands the window waits for: a run of ours there could
// put the folder back as it stood before the run, and undo the command's
// change with it. A profile that another holder has is refused with `Other`
// "安装目录正被另一个操作使用，请稍后再试: {profile}". None for a folder
// outside every profile.
Result<std::optional<platform::FileLock>> lock_install_target_now(const std::filesystem::path& folder,
                                                                  ClaimScope scope);

}  // namespace zyq::folder_tools
