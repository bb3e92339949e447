// An exclusive lock shared by every copy of the program: an flock on a lock
// file, so two running instances serialise as well as two threads.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace zyq::platform {

// How long a caller that names no limit waits for another holder: short,
// as the caller may be the window's thread.
inline constexpr std::chrono::milliseconds kDefaultLockPatience{5'000};

class FileLock {
 public:
  // Opens `lock_file`, creating it with mode 0600 when it is missing (never
  // through a symbolic link), and takes an exclusive lock on it. Waits at most
  // `patience` for another holder; then fails with std::errc::timed_out. The
  // folder must exist. The lock file is never removed: removing it would let
  // a late waiter lock a file that nobody else sees any more.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file,
                                                          std::chrono::milliseconds patience);
  // The same, waiting at most kDefaultLockPatience. Two holders in one
  // process exclude each other too, so a holder must not ask again for a
  // lock it already holds.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file);

  // A lock on `kind` work on `target`, kept in this user's own lock folder
  // (user_lock_folder) instead of beside the target, so that nothing is left
  // among the user's files and no other user can hold it. The target need
  // not exist: it is known by its parent's real path and its own name, so a
  // swap or removal of the target keeps the same lock. The lock's file goes
  // when the lock is released; a waiter that finds it gone starts again on
  // the file of the next holder. Waits at most `patience`; then
  // std::errc::timed_out.
  static std::expected<FileLock, std::error_code> acquire_for(std::string_view kind,
                                                              const std::filesystem::path& target,
                                                              std::chrono::milliseconds patience);

  // An flock on the folder itself, which marks it as in use for as long as
  // this is held and leaves no file behind: a clean-up that can take it
  // knows that whoever made the folder is gone. Never follows a link.
  static std::expected<FileLock, std::error_code> hold_folder(const std::filesystem::path& folder,
                                                              std::chrono::milliseconds patience);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd, std::filesystem::path remove_on_release = {})
      : fd_(fd), remove_on_release_(std::move(remove_on_release)) {}
  void release();
  int fd_ = -1;
  std::filesystem::path remove_on_release_;
};

// This user's private folder (mode 0700) for the locks of acquire_for:
// "~/.config/zyq-plugin-updater/locks", whatever $XDG_RUNTIME_DIR and
// $XDG_CONFIG_HOME say, so that every copy of the program of one home sees
// the others' locks. Created when missing; an entry of that name that is a
// link, not a folder, or another user's is refused.
std::expected<std::filesystem::path, std::error_code> user_lock_folder();

// Removes the files of acquire_for locks in this user's lock folder that no
// one holds, as a killed holder leaves them. Each is locked first and
// removed while still held, and only while its name still names the file
// locked, so a waiter that opened it meanwhile finds it gone and starts
// again on a new one, as after an ordinary release. Files of other names
// stay; failures are passed over.
void remove_unheld_lock_files();

}  // namespace zyq::platform
