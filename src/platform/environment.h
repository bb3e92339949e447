// Reading the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zyq::platform {

// The variable's value as set in this process; none when it is unset.
std::optional<std::string> process_environment(std::string_view name);

// A path that the variable sets in place of the usual one: the variable's
// value, exactly as given (blanks included), when it is set,
// valid UTF-8 and holds something besides Unicode white space; none otherwise.
std::optional<std::filesystem::path> path_from_environment(std::string_view name);

}  // namespace zyq::platform
