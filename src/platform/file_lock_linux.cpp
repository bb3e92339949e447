#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "platform/known_folders.h"
#include "platform/thread_alarm.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::error_code last_error() { return {errno, std::system_category()}; }

// The waiter queues on the lock itself, so it takes the lock as soon as the
// holder lets go instead of losing it to whoever polls next; flock has no
// time limit of its own, so an alarm ends the wait at the deadline and a
// stuck holder cannot freeze the caller, which may be the window's thread.
std::expected<void, std::error_code> flock_until(int fd, Clock::time_point give_up) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (Clock::now() >= give_up) return std::unexpected(std::make_error_code(std::errc::timed_out));
    auto alarm = ThreadAlarm::arm(give_up);
    if (!alarm) return std::unexpected(alarm.error());
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(last_error());
      if (Clock::now() >= give_up) return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    return {};
  }
  return {};
}

int open_lock_file(const fs::path& lock_file) {
  return ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

// Two independent 64-bit FNV-1a sums: a stable name for any key, the same
// in every build and every copy of the program.
std::string key_digest(std::string_view key) {
  std::uint64_t first = 0xcbf29ce484222325ULL;
  std::uint64_t second = 0x84222325cbf29ce4ULL;
  for (const unsigned char byte : key) {
    first = (first ^ byte) * 0x100000001b3ULL;
    second = (second ^ byte ^ 0x5a) * 0x100000001b3ULL;
  }
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return text;
}

// The target as every caller names it alike: its parent's real path (links
// and "." resolved, as far as it exists) and its own name untouched.
fs::path target_identity(const fs::path& target) {
  fs::path plain = target.lexically_normal();
  if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
  std::error_code ec;
  fs::path absolute = fs::absolute(plain, ec);
  if (ec) absolute = plain;
  const fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
  return ec ? absolute : parent / absolute.filename();
}

std::expected<void, std::error_code> ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  return {};
}

constexpr std::size_t kDigestLength = 32;
constexpr std::string_view kLockSuffix = ".lock";

// "{kind}-{digest}.lock": a name that acquire_for gives, and only those.
bool is_target_lock_name(std::string_view name) {
  if (!name.ends_with(kLockSuffix)) return false;
  name.remove_suffix(kLockSuffix.size());
  if (name.size() < kDigestLength + 2 || name[name.size() - kDigestLength - 1] != '-') return false;
  const std::string_view digest = name.substr(name.size() - kDigestLength);
  return digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<fs::path, std::error_code> user_lock_folder() {
  // Only the home folder decides where the locks live: a copy started
  // outside the desktop session (no $XDG_RUNTIME_DIR) or with another
  // $XDG_CONFIG_HOME must still meet the locks of a copy started inside it.
  auto home = home_dir();
  if (!home) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const fs::path program_folder = *home / ".config" / "zyq-plugin-updater";
  std::error_code ec;
  fs::create_directories(program_folder, ec);
  if (ec) return std::unexpected(ec);
  const fs::path folder = program_folder / "locks";
  if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& lock_file,
                                                           std::chrono::milliseconds patience) {
  const int fd = open_lock_file(lock_file);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  if (auto taken = flock_until(fd, Clock::now() + patience); !taken) return std::unexpected(taken.error());
  return lock;
}

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& lock_file) {
  return acquire(lock_file, kDefaultLockPatience);
}

std::expected<FileLock, std::error_code> FileLock::acquire_for(std::string_view kind, const fs::path& target,
                                                               std::chrono::milliseconds patience) {
  auto folder = user_lock_folder();
  if (!folder) return std::unexpected(folder.error());
  std::string key(kind);
  key += '\n';
  key += target_identity(target).native();
  const fs::path lock_file = *folder / (std::string(kind) + "-" + key_digest(key) + ".lock");
  const auto give_up = Clock::now() + patience;
  while (true) {
    const int fd = open_lock_file(lock_file);
    if (fd < 0) return std::unexpected(last_error());
    FileLock unverified(fd);
    if (auto taken = flock_until(fd, give_up); !taken) return std::unexpected(taken.error());
    // The holder before us removed the file on its way out: the lock we got
    // is on a name nobody else sees, so start again on the current one.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return std::unexpected(last_error());
    if (::lstat(lock_file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      FileLock lock(std::exchange(unverified.fd_, -1), lock_file);
      return lock;
    }
    if (Clock::now() >= give_up) return std::unexpected(std::make_error_code(std::errc::timed_out));
  }
}

std::expected<FileLock, std::error_code> FileLock::hold_folder(const fs::path& folder,
                                                               std::chrono::milliseconds patience) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  if (auto taken = flock_until(fd, Clock::now() + patience); !taken) return std::unexpected(taken.error());
  return lock;
}

void remove_unheld_lock_files() {
  auto folder = user_lock_folder();
  if (!folder) return;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    if (!is_target_lock_name(file.filename().native())) continue;
    // Closing it at the end of this round releases the lock.
    const UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) == 0 && ::lstat(file.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino) {
      ::unlink(file.c_str());
    }
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), remove_on_release_(std::exchange(other.remove_on_release_, {})) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    remove_on_release_ = std::exchange(other.remove_on_release_, {});
  }
  return *this;
}

// The file goes while the lock is still held, so no one can take the lock
// on it in between and believe it current; closing the descriptor releases
// the lock.
void FileLock::release() {
  if (fd_ < 0) return;
  if (!remove_on_release_.empty()) ::unlink(remove_on_release_.c_str());
  ::close(std::exchange(fd_, -1));
}

FileLock::~FileLock() { release(); }

}  // namespace zyq::platform
