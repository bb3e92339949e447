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

}  // namespace zyq::platform
