#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/new_file.h"
#include "platform/temporary_name.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr int kTemporaryNameAttempts = 100;
// A temporary file is always new: never one that exists, never through a link.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

std::error_code last_error() { return {errno, std::system_category()}; }

// The usual limit has a text of its own, which names it; a limit of the
// caller's own is reported as the system reports a file too large to handle.
std::error_code too_large_for(std::uint64_t max_bytes) {
  if (max_bytes == kWholeFileLimit) return make_error_code(FileReadError::too_large);
  return std::make_error_code(std::errc::file_too_large);
}

// Writes all of `bytes` and flushes them to the device.
std::error_code write_all_synced(int fd, std::string_view bytes) {
  if (auto failure = write_all(fd, bytes)) return failure;
  return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

struct Temporary {
  fs::path path;
  UniqueFd fd;
};

// A new file beside `target` under a name no other writer picks: hidden,
// named after the target, with a random part.
std::expected<Temporary, std::error_code> create_temporary_beside(const fs::path& target, mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    fs::path candidate = target.parent_path() / temporary_name_beside(target.filename().native());
    UniqueFd fd(::open(candidate.c_str(), kNewFileFlags, mode));
    if (fd) return Temporary{std::move(candidate), std::move(fd)};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The temporary file under the one name the file's format gives it. A
// leftover of an earlier failed write, or a link planted at that name, goes
// first: O_EXCL then guarantees a new file of our own.
std::expected<Temporary, std::error_code> create_temporary_at(const fs::path& name, mode_t mode) {
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  UniqueFd fd(::open(name.c_str(), kNewFileFlags, mode));
  if (!fd) return std::unexpected(last_error());
  return Temporary{name, std::move(fd)};
}

// The permission bits the new content gets: 0600 for owner-only files; else
// those of the file replaced, or nothing when there is none yet, so the
// creation mask decides as for any new file.
std::expected<std::optional<mode_t>, std::error_code> wanted_mode(const fs::path& target, FileMode mode) {
  if (mode == FileMode::owner_only) return std::optional<mode_t>(S_IRUSR | S_IWUSR);
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<mode_t>();
    return std::unexpected(last_error());
  }
  return std::optional<mode_t>(info.st_mode & 0777);
}

}  // namespace

std::expected<fs::path, std::error_code> final_link_target(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec);
    path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path, std::uint64_t max_bytes) {
  auto reader = FileReader::open_regular(path);
  if (!reader) return std::unexpected(reader.error());
  const auto size = reader->size();
  if (!size) return std::unexpected(size.error());
  if (*size > max_bytes) return std::unexpected(too_large_for(max_bytes));
  // One byte beyond the size shows a file that grew while being read.
  std::string content(static_cast<std::size_t>(*size) + 1, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) {
      if (used > max_bytes) return std::unexpected(too_large_for(max_bytes));
      content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size() * 2, max_bytes + 1)));
    }
    const auto got = reader->read(std::span(content).subspan(used));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    used += *got;
  }
  content.resize(used);
  return content;
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::string_view bytes,
                                                  const ReplaceOptions& options) {
  const auto target = options.link == AtLink::write_through ? final_link_target(path) : path;
  if (!target) return std::unexpected(target.error());
  const auto bits = wanted_mode(*target, options.mode);
  if (!bits) return std::unexpected(bits.error());
  const mode_t creation_mode = bits->value_or(0666);
  auto temporary = options.temporary.empty() ? create_temporary_beside(*target, creation_mode)
                                             : create_temporary_at(options.temporary, creation_mode);
  if (!temporary) return std::unexpected(temporary.error());
  UniqueFd& fd = temporary->fd;
  std::error_code failure;
  // The creation mask may have taken bits away that the file must keep.
  if (*bits && ::fchmod(fd.get(), **bits) != 0) failure = last_error();
  if (!failure) failure = write_all_synced(fd.get(), bytes);
  const std::error_code closed = fd.close();
  if (!failure) failure = closed;
  if (!failure && ::rename(temporary->path.c_str(), target->c_str()) != 0) failure = last_error();
  if (failure) {
    ::unlink(temporary->path.c_str());
    return std::unexpected(failure);
  }
  // The content is in place either way; a folder that cannot be flushed
  // only leaves the new name less sure to survive a crash.
  if (options.folder == FolderSync::after_rename) (void)sync_folder(target->parent_path());
  return {};
}

}  // namespace zyq::platform
