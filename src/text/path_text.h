// Paths as the text that records and replies carry.
#pragma once

#include <filesystem>
#include <string>

namespace zyq::text {

// The path's bytes as UTF-8 text, repaired as lossy_utf8 does, so a folder
// with an odd name is still listed rather than dropped.
std::string path_text(const std::filesystem::path& path);

// The path without its "." components and trailing separators, so that its
// last names are those of the folder it leads to: "a/web/." and "a/web/"
// both give "a/web". Nothing else is resolved.
std::filesystem::path named_components(const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, name by name as written;
// nothing is resolved, so both should be real paths already.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace zyq::text
