// Reading files that others could have planted, and replacing files whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// The bytes of a regular file (a link to one is followed) of at most
// `limit` bytes. Anything else fails without blocking: a folder, FIFO or
// device with EINVAL, a larger file with EFBIG.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path, std::uint64_t limit);

// Writes `bytes` to a fresh temporary file beside `target`, flushes it,
// gives it the permission bits of the file it replaces, and renames it over
// `target`; a reader sees the old or the new content, never a mix. The
// temporary file is removed when a step fails.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace zyq::platform
