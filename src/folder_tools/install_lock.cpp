/*
 * Takes the install lock of a target folder. The folder is made if missing and resolved to its
 * canonical path, and a FileLock named "install" is acquired for it. The one-argument form waits
 * kInstallLockPatience and turns a timeout into lock_timeout_error.
 */
#include "folder_tools/install_lock.h"

#include <system_error>

#include "text/path_text.h"

namespace zyq::folder_tools {

UpdaterError lock_timeout_error(const std::filesystem::path& target) {
  return UpdaterError::io_message("等待 " + text::path_text(target) + " 的文件锁超时，另一个操作正在使用它");
}

Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder) {
  auto lock = lock_install_target(folder, kInstallLockPatience);
  // Only the timed-out error is reworded; every other error is returned as it came.
  if (!lock && lock.error() == UpdaterError::io(std::make_error_code(std::errc::timed_out))) {
    return std::unexpected(lock_timeout_error(folder));
  }
  return lock;
}

Result<platform::FileLock> lock_install_target(const std::filesystem::path& folder,
                                               std::chrono::milliseconds patience) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  // The folder exists now: its real path names it alike however it is reached.
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  // If canonical fails, the path as given is used. The lock is still taken, though another
  // spelling of the same folder may then get a different lock.
  auto lock = platform::FileLock::acquire_for("install", ec ? folder : real, patience);
  if (!lock) return std::unexpected(UpdaterError::io(lock.error()));
  return std::move(*lock);
}

}  // namespace zyq::folder_tools
