// Reading and replacing a file as one piece.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace zyq::platform {

// The largest file that is read whole. Every file read this way is small
// (settings, manifests, package files); a larger one is treated as unreadable
// rather than held in memory.
inline constexpr std::size_t kWholeFileLimit = 16 * 1024 * 1024;

// Why a file was refused, beside the system's own errors.
enum class WholeFileError {
  not_regular = 1,
  too_large,
};
const std::error_category& whole_file_category();
std::error_code make_error_code(WholeFileError error);

// The bytes of a regular file of at most kWholeFileLimit bytes, or the error
// of the first step that failed: a folder fails with "Is a directory", a pipe,
// device or socket with "not a regular file" (it is opened without blocking
// and never read, so a planted FIFO cannot stall the caller and a link to
// /dev/zero cannot fill memory), a longer file with "file is larger than
// 16 MiB". A link is followed to the file it names.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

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

// Replaces the content of `path` with `bytes` in one step: the bytes go to a
// temporary file of a unique name in the same folder as the file replaced,
// are flushed to the device, and the temporary file is renamed over it, so a
// reader sees the old or the new content, never a mix, and two writers never
// share a temporary file. The temporary file is removed on every failure.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  FileMode mode, AtLink link);

}  // namespace zyq::platform

template <>
struct std::is_error_code_enum<zyq::platform::WholeFileError> : std::true_type {};
