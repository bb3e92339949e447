// Paths as the text that records and replies carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zyq::inventory {

// The path's bytes as UTF-8 text; each maximal run of bytes that cannot start
// or continue a valid sequence becomes one U+FFFD, so a folder with an odd
// name is still listed rather than dropped.
std::string path_text(const std::filesystem::path& path);

// The same repair for any byte string (json::lossy_utf8).
std::string lossy_utf8(std::string_view bytes);

// The path without its "." components and trailing separators, so that its
// last names are those of the folder it leads to: "a/web/." and "a/web/"
// both give "a/web". Nothing else is resolved.
std::filesystem::path named_components(const std::filesystem::path& path);

}  // namespace zyq::inventory
