// When a file or folder came into being.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zyq::platform {

// The entry's birth time where the file system records one, else the time
// of its last status change; nothing when neither can be read. Links are
// not followed.
std::optional<std::chrono::system_clock::time_point> creation_time(const std::filesystem::path& path);

// The entry's birth time in nanoseconds since 1970, only where the file
// system records one; links are not followed. With the entry's identity it
// tells one entry from a later one that took over its freed inode number.
std::optional<std::int64_t> birth_time_ns(const std::filesystem::path& path);

// The time of the entry's last status change (a write, a rename, a change
// of mode), the file a link leads to where it is one; nothing when it
// cannot be read.
std::optional<std::chrono::system_clock::time_point> change_time(const std::filesystem::path& path);

// The time the file was last written; links are followed.
std::optional<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path);

// Sets the file's modification time to now, on the file system's own
// clock; false when it cannot.
bool touch_file(const std::filesystem::path& path);

}  // namespace zyq::platform
