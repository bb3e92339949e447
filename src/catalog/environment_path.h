// Paths that an environment variable may set in place of the usual ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zyq::catalog {

// The variable's value, exactly as given (blanks included), when it is set,
// valid UTF-8 and holds something besides Unicode white space; none otherwise.
std::optional<std::filesystem::path> path_from_environment(std::string_view name);

}  // namespace zyq::catalog
