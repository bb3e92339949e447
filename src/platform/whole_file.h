// Reading and replacing a file as one piece.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_reader.h"
#include "platform/temporary_name.h"

namespace zyq::platform {

// The usual limit of a file read whole. Most files read this way are small
// (settings, manifests, package files); a larger one is treated as unreadable
// rather than held in memory.
inline constexpr std::uint64_t kWholeFileLimit = 16 * 1024 * 1024;

// The bytes of a regular file of at most `max_bytes` bytes, or the error of
// the first step that failed: a folder fails with "Is a directory", a pipe,
// device or socket with FileReadError::not_regular (it is opened without
// blocking and never read, so a planted FIFO cannot stall the caller and a
// link to /dev/zero cannot fill memory). A longer file, also one that grows
// past the limit while it is read, fails with FileReadError::too_large
// ("file is larger than 16 MiB") under the usual limit, and with the
// system's std::errc::file_too_large under a limit of the caller's own. A
// link is followed to the file it names.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes = kWholeFileLimit);

enum class FileMode {
  // The replaced file's permission bits; a new file gets the usual ones.
  keep,
  // Readable and writable by the owner only (0600), for files that may hold
  // credentials.
  owner_only,
};

enum class AtLink {
  // A symbolic link at the target is itself replaced by the new file.
  replace_link,
  // The file that the link leads to gets the new content; the link stays.
  write_through,
};

enum class FolderSync {
  // The new name may still be lost in a crash; the file is either the old or
  // the new one after it.
  skip,
  // The folder is flushed after the rename, so the new content survives a
  // crash that comes after the call.
  after_rename,
};

struct ReplaceOptions {
  FileMode mode = FileMode::keep;
  AtLink link = AtLink::replace_link;
  FolderSync folder = FolderSync::skip;
  // Empty: a unique hidden name beside the file replaced, so two writers
  // never share a temporary file. Otherwise the one name the file's format
  // gives its temporary file, in the same folder; whatever stands at that
  // name (a leftover of a failed write, a link) is removed first.
  std::filesystem::path temporary;
};

// The file that a chain of symbolic links starting at `path` ends in, or
// `path` itself when it is no link. A link whose target does not exist yet
// still names where the file belongs. Fails on a chain longer than the
// kernel follows (a loop) and when a link in it cannot be read.
std::expected<std::filesystem::path, std::error_code> final_link_target(std::filesystem::path path);

// Replaces the content of `path` with `bytes` in one step: the bytes go to a
// new temporary file (never one that exists, never through a link), are
// flushed to the device, and the temporary file is renamed over the file, so
// a reader sees the old or the new content, never a mix. The temporary file
// is removed on every failure, and the file keeps its old content.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  const ReplaceOptions& options);

}  // namespace zyq::platform
