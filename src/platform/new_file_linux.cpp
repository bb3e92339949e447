/*
 * Creates files that must not exist yet, either at a given path or under a fresh name that
 * mkostemp picks, then writes, re-modes and flushes them through the descriptor it holds.
 * sync_folder flushes a folder so that a name made or renamed in it lasts. A file is only durable
 * once sync_and_close has flushed it and sync_folder has flushed the folder that holds its name.
 * Every failure comes back as the errno of the failing call, and each ExclusiveFile step refuses
 * with bad_file_descriptor when no descriptor is held.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
  // An empty path stands for the current folder, because open rejects an empty string; O_DIRECTORY
  // makes a file at the path fail with ENOTDIR instead of being flushed.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<ExclusiveFile, std::error_code> ExclusiveFile::create(const std::filesystem::path& path,
                                                        std::filesystem::perms mode) {
  // O_EXCL with O_CREAT also refuses a link of that name, dangling or not.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(last_error());
  return ExclusiveFile(path, std::move(fd));
}

std::expected<ExclusiveFile, std::error_code> ExclusiveFile::create_unique(const std::filesystem::path& folder,
                                                               std::string_view stem) {
  // mkostemp rewrites the six trailing X's in place, so afterwards pattern holds the name actually
  // created, and that name becomes the file's path.
  std::string pattern = (folder / (std::string(stem) + "XXXXXX")).string();
  // mkostemp creates the file exclusively with mode 0600, so it never opens a name that already
  // existed.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return ExclusiveFile(std::filesystem::path(pattern), std::move(fd));
}

std::expected<void, std::error_code> ExclusiveFile::write(std::string_view bytes) {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (auto failure = write_all(fd_.get(), bytes)) return std::unexpected(failure);
  return {};
}

std::expected<void, std::error_code> ExclusiveFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (auto failure = write_all_at(fd_.get(), offset, bytes)) return std::unexpected(failure);
  return {};
}

std::expected<void, std::error_code> ExclusiveFile::set_mode(std::filesystem::perms mode) {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Bits outside perms::mask (07777), such as those of perms::unknown, are dropped before they
  // reach fchmod.
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, std::error_code> ExclusiveFile::sync_and_close() {
  if (!fd_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  std::error_code failure;
  // close runs even when fsync fails, and the fsync error takes precedence: if fsync gives EIO and
  // close gives EBADF, the result is EIO.
  if (::fsync(fd_.get()) != 0) failure = last_error();
  const std::error_code closed = fd_.close();
  if (!failure) failure = closed;
  if (failure) return std::unexpected(failure);
  return {};
}

}  // namespace zyq::platform
