#include "inventory/plugin_folder_claim.h"

#include <chrono>

#include "inventory/path_text.h"

namespace zyq::inventory {

Result<platform::FileLock> claim_plugin_folder(const std::filesystem::path& folder) {
  auto lock = platform::FileLock::acquire_for("claim", folder, std::chrono::milliseconds(0));
  if (lock) return std::move(*lock);
  if (lock.error() == std::errc::timed_out) {
    std::filesystem::path plain = folder.lexically_normal();
    if (!plain.has_filename()) plain = plain.parent_path();
    return std::unexpected(UpdaterError::other("插件目录正被另一个操作使用，请稍后再试: " + path_text(plain)));
  }
  return std::unexpected(UpdaterError::io(lock.error()));
}

}  // namespace zyq::inventory
