// When a file or folder came into being.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace zyq::platform {

// The entry's birth time where the file system records one, else the time
// of its last status change; nothing when neither can be read. Links are
// not followed.
std::optional<std::chrono::system_clock::time_point> creation_time(const std::filesystem::path& path);

}  // namespace zyq::platform
