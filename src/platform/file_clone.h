// Copying a file by sharing its blocks, where the file system can: a copy
// that costs no data and no time whatever the file's size, and that parts
// from the original at the first write to either.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zyq::platform {

// Makes `to` (which must not exist) a clone of the regular file `from`.
// Fails, leaving no `to`, where the file system shares no blocks between
// files (then the caller copies the bytes) or either file cannot be opened.
std::expected<void, std::error_code> clone_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zyq::platform
