// Reading and writing a file as one piece.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// The file's bytes, or the system's error for the first step that failed
// (a folder fails with "Is a directory").
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path`, writes `bytes`, and flushes them to the device
// before closing, so a rename that follows never exposes a short file. A
// failure may leave the file partly written.
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zyq::platform
