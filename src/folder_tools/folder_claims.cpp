/*
 * Gathers what an operation holds on a plugin folder. claim_folder takes the folder's claim
 * through inventory, and with a whole directory it also takes the claims of the plugin folders
 * inside. It stops at the first error. The two lock functions take the profile's install lock
 * through lock_install_target. The first waits its full patience. The second takes zero patience,
 * so a held lock is refused at once.
 */
#include "folder_tools/folder_claims.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "folder_tools/install_lock.h"
#include "inventory/plugin_folder_claim.h"
#include "npm_profile/npm_records.h"
#include "text/path_text.h"

namespace zyq::folder_tools {

Result<FolderClaims> claim_folder(const std::filesystem::path& folder, ClaimScope scope) {
  auto claim = inventory::claim_plugin_folder(folder);
  if (!claim) return std::unexpected(std::move(claim.error()));
  FolderClaims claims{.folder = std::move(*claim), .inside = {}};
  // With ClaimScope::folder, `inside` stays empty.
  if (scope == ClaimScope::whole_directory) {
    auto inside = inventory::claim_plugin_folders_inside(folder);
    if (!inside) return std::unexpected(std::move(inside.error()));
    claims.inside = std::move(*inside);
  }
  return claims;
}

Result<std::optional<platform::FileLock>> lock_install_target_of(const std::optional<std::filesystem::path>& target) {
  // No target is not an error: the caller gets success with no lock.
  if (!target) return std::optional<platform::FileLock>();
  auto lock = lock_install_target(*target);
  // Every failure, a timeout included, becomes `Other` with the underlying error's text appended.
  if (!lock) return std::unexpected(UpdaterError::other("无法锁定安装目录: " + format_updater_error(lock.error())));
  return std::optional<platform::FileLock>(std::move(*lock));
}

Result<std::optional<platform::FileLock>> lock_install_target_now(const std::filesystem::path& folder,
                                                                  ClaimScope scope) {
  // The folder itself is the target for a whole directory. Otherwise install_target_of decides,
  // and its empty answer means there is no profile to lock.
  const auto target = scope == ClaimScope::whole_directory ? std::optional<std::filesystem::path>(folder)
                                                           : npm_profile::install_target_of(folder);
  if (!target) return std::optional<platform::FileLock>();
  auto lock = lock_install_target(*target, std::chrono::milliseconds(0));
  // The two-argument overload reports a held lock as io(timed_out), unlike the one-argument form.
  // So only that error becomes the "in use" message, and others, such as a folder that could not
  // be made, pass through unchanged.
  if (!lock && lock.error() == UpdaterError::io(std::make_error_code(std::errc::timed_out))) {
    return std::unexpected(
        UpdaterError::other("安装目录正被另一个操作使用，请稍后再试: " + text::path_text(*target)));
  }
  if (!lock) return std::unexpected(std::move(lock.error()));
  return std::optional<platform::FileLock>(std::move(*lock));
}

}  // namespace zyq::folder_tools
