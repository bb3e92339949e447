// Names of files and folders that the updater makes, and quiet removal.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zyq::folder_tools {

// The text with every "/" and "\" turned into "_", so a scoped package name
// (or a hostile id) stays one folder name.
std::string file_safe_name(std::string_view text);

// The name every backup of the item called `prefix` (a plugin's id) starts
// with, before "_" and its time. It is file_safe_name of the prefix, made
// one that the listing shows and the start's clean-up leaves alone: a
// leading "." (an unfinished backup's ".partial-", or any name of our own
// work) gets "_" before it, and a name longer than kMaxBackupPrefix bytes
// is cut, at a character's end, and ends in "~" and the first 12 digits of
// the whole prefix's SHA-256, so that the time, a counter and npm's records
// beside the backup still fit in one file name. Ordinary ids are kept as
// they are.
std::string backup_name_prefix(std::string_view prefix);

inline constexpr std::size_t kMaxBackupPrefix = 128;

// Whether `name` in the backup root is a backup still being written (or
// left by a stopped run): never listed, and removed at start when nobody
// holds it. No name from backup_name_prefix is one.
bool is_unfinished_backup_name(std::string_view name);

// The local time as "%Y%m%d_%H%M%S".
std::string local_timestamp(std::chrono::system_clock::time_point when);

// Deletes the file; a file that is missing or cannot be deleted is left
// without a word.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace zyq::folder_tools
