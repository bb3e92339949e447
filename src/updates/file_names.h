// Names of files and folders that the updater makes, and quiet removal.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace zyq::updates {

// The text with every "/" and "\" turned into "_", so a scoped package name
// (or a hostile id) stays one folder name.
std::string file_safe_name(std::string_view text);

// The local time as "%Y%m%d_%H%M%S".
std::string local_timestamp(std::chrono::system_clock::time_point when);

// Deletes the file; a file that is missing or cannot be deleted is left
// without a word.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace zyq::updates
