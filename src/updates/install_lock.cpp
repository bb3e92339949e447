/*
 * Takes the install lock of a target folder by locking a fixed file inside it, creating the folder
 * first. Both overloads share `lock_with` and differ only in whether `FileLock::acquire` waits
 * indefinitely or at most `patience`.
 */
#include "updates/install_lock.h"

#include <system_error>

namespace zyq::updates {

namespace {

template <class Acquire>
Result<platform::FileLock> lock_with(const std::filesystem::path& folder, Acquire acquire) {
  std::error_code ec;
  // `create_directories` succeeds when the folder already exists, so an existing target does not
  // fail here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  // The lock file lives inside the folder, so the folder must exist before the lock can be taken.
  auto lock = acquire(folder / kInstallLockFileName);
  if (!lock) return std::unexpected(UpdaterError::io(lock.error()));
  return std::move(*lock);
}

}  // namespace

Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder) {
  // This overload waits with no limit.
  return lock_with(folder, [](const std::filesystem::path& file) { return platform::FileLock::acquire(file); });
}

Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder,
                                               std::chrono::milliseconds patience) {
  return lock_with(folder,
                   [patience](const std::filesystem::path& file) { return platform::FileLock::acquire(file, patience); });
}

}  // namespace zyq::updates
