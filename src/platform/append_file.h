// Adding a line to a log-like file that a crash must never tear.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// Appends `bytes` to `path` with one write on a descriptor opened for
// appending (created with mode 0644 when missing, never truncated, never
// through a link), then flushes the file, and the folder too when the file
// is new, to the device before it returns. A short write is an error.
std::expected<void, std::error_code> append_durably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zyq::platform
