#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/thread_alarm.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file,
                                                           std::chrono::milliseconds patience) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (patience <= std::chrono::milliseconds(0)) return std::unexpected(std::make_error_code(std::errc::timed_out));
    break;
  }
  // The waiter queues on the lock itself, so it takes the lock as soon as
  // the holder lets go instead of losing it to whoever polls next; flock has
  // no time limit of its own, so an alarm ends the wait at the deadline and
  // a stuck holder cannot freeze the caller.
  auto alarm = ThreadAlarm::arm(give_up);
  if (!alarm) return std::unexpected(alarm.error());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
  }
  return lock;
}

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zyq::platform
