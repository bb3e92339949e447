/*
 * Wraps the inventory's folder claims and the install-target lock into the two results the update
 * steps need. `claim_folder` claims one plugin folder and, for a whole-directory scope, the plugin
 * folders inside it as well. `lock_install_target_of` turns an optional npm profile into an
 * optional held lock.
 */
#include "updates/folder_claims.h"

#include <utility>

#include "inventory/plugin_folder_claim.h"
#include "updates/install_lock.h"

namespace zyq::updates {

Result<FolderClaims> claim_folder(const std::filesystem::path& folder, ClaimScope scope) {
  auto claim = inventory::claim_plugin_folder(folder);
  if (!claim) return std::unexpected(std::move(claim.error()));
  FolderClaims claims{.folder = std::move(*claim), .inside = {}};
  // The claim on the outer folder is taken first; if claiming the inside folders fails, that error
  // is returned.
  if (scope == ClaimScope::whole_directory) {
    auto inside = inventory::claim_plugin_folders_inside(folder);
    if (!inside) return std::unexpected(std::move(inside.error()));
    claims.inside = std::move(*inside);
  }
  return claims;
}

Result<std::optional<platform::FileLock>> lock_install_target_of(const std::optional<std::filesystem::path>& target) {
  // No profile means nothing to lock; this counts as success with an empty lock.
  if (!target) return std::optional<platform::FileLock>();
  auto lock = lock_install_target(*target);
  // Lock errors are rewrapped as `Other`, with the original error formatted into the message.
  if (!lock) return std::unexpected(UpdaterError::other("无法锁定安装目录: " + format_updater_error(lock.error())));
  return std::optional<platform::FileLock>(std::move(*lock));
}

}  // namespace zyq::updates
