/*
 * Holds a folder descriptor opened with O_DIRECTORY and O_NOFOLLOW and does every step with the
 * *at calls relative to it, so each name is looked up in this folder alone. entries reads the raw
 * getdents64 records itself and calls stat on an entry only when the listing gives no type.
 * listed_ records that a listing has moved the descriptor's read position, so the next listing
 * rewinds first.
 */
#include "platform/open_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// O_NOFOLLOW makes a link at the last name fail with ELOOP, and O_DIRECTORY makes a file fail with
// ENOTDIR.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One record of the kernel's folder listing.
struct ListedEntry {
  // Field order and widths follow the kernel's linux_dirent64 record, which is read by casting the
  // buffer; only length, type and name are used.
  std::uint64_t inode;
  std::int64_t offset;
  // Size of the whole record, padding included; it is the step to the next record.
  unsigned short length;
  // A DT_ value, or DT_UNKNOWN when the file system leaves it unset.
  unsigned char type;
  char name[1];  // as long as the record, ended by a zero
};

// Used only for DT_UNKNOWN entries; devices, sockets and pipes fall to other.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), kFolderFlags));
  if (!fd) return std::unexpected(last_error());
  return OpenFolder(std::move(fd));
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_below(std::string_view name) const {
  UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), kFolderFlags));
  if (!fd) return std::unexpected(last_error());
  return OpenFolder(std::move(fd));
}

std::expected<std::vector<FolderEntry>, std::error_code> OpenFolder::entries() const {
  std::vector<FolderEntry> found;
  // On the heap: a walk may list folders many levels deep at once.
  constexpr std::size_t kBufferSize = 32768;
  // Left uninitialised, since only the bytes the kernel reports in got are read.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  // A second listing reads from the start again.
  if (listed_ && ::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(last_error());
  listed_ = true;
  while (true) {
    // Each call fills the buffer with as many whole records as fit and returns their byte total; 0
    // marks the end.
    const long got = ::syscall(SYS_getdents64, fd_.get(), buffer.get(), kBufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const ListedEntry*>(buffer.get() + at);
      // Advancing before any continue below keeps skipped records from being read again.
      at += entry->length;
      const std::string_view name(entry->name);
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::other;
      switch (entry->type) {
        case DT_DIR: kind = EntryKind::folder; break;
        case DT_REG: kind = EntryKind::file; break;
        case DT_LNK: kind = EntryKind::link; break;
        case DT_UNKNOWN: {
          struct stat info {};
          // AT_SYMLINK_NOFOLLOW reports a link as a link; ENOENT means the entry vanished after
          // being listed, so it is dropped.
          if (::fstatat(fd_.get(), entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(last_error());
          }
          kind = kind_of_mode(info.st_mode);
          break;
        }
        default: break;
      }
      found.push_back({std::string(name), kind});
    }
  }
  return found;
}

std::expected<unsigned, std::error_code> OpenFolder::mode() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return std::unexpected(last_error());
  // Keeps the permission bits plus setuid, setgid and sticky: st_mode 040755 gives 0755.
  return static_cast<unsigned>(info.st_mode & 07777);
}

std::error_code OpenFolder::set_mode(unsigned mode) const {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::error_code OpenFolder::make_folder(std::string_view name, unsigned mode) const {
  if (::mkdirat(fd_.get(), std::string(name).c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::error_code OpenFolder::remove_folder(std::string_view name) const {
  // AT_REMOVEDIR makes this behave like rmdir, so a folder that still has entries is refused.
  if (::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

std::error_code OpenFolder::remove_file(std::string_view name) const {
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code OpenFolder::link_file(std::string_view name, const OpenFolder& to, std::string_view to_name) const {
  if (::linkat(fd_.get(), std::string(name).c_str(), to.fd_.get(), std::string(to_name).c_str(), 0) != 0) {
    return last_error();
  }
  return {};
}

std::expected<std::string, std::error_code> OpenFolder::read_link(std::string_view name) const {
  const std::string entry(name);
  // readlinkat silently cuts the target at the buffer size, so a result that fills the buffer may
  // be short: a 300-byte target returns 256, the buffer grows to 512, and the next call returns
  // 300.
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(fd_.get(), entry.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    // Cut short: read again with room to spare.
    target.resize(target.size() * 2);
  }
}

std::error_code OpenFolder::make_link(std::string_view name, std::string_view target) const {
  // symlinkat takes the target first; the target is stored as text and need not exist.
  if (::symlinkat(std::string(target).c_str(), fd_.get(), std::string(name).c_str()) != 0) return last_error();
  return {};
}

}  // namespace zyq::platform
