// Whether a path stays inside a folder once every link on the way is
// followed.
#pragma once

#include <filesystem>

namespace zyq::inventory {

// Whether `path` lies strictly below `root`, both taken as what they really
// are (links followed, "." and ".." resolved; the last names of `path` may
// not exist yet). False when either cannot be resolved.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace zyq::inventory
