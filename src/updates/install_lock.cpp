#include "updates/install_lock.h"

#include <system_error>

namespace zyq::updates {

Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  auto lock = platform::FileLock::acquire(folder / kInstallLockFileName);
  if (!lock) return std::unexpected(UpdaterError::io(lock.error()));
  return std::move(*lock);
}

}  // namespace zyq::updates
