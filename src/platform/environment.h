// Reading the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::platform {

// The variable's value as set in this process; none when it is unset.
std::optional<std::string> process_environment(std::string_view name);

// This process's environment as "NAME=value" entries, in its own order.
std::vector<std::string> process_environment_entries();

// A path that the variable sets in place of the usual one: the variable's
// value, exactly as given (blanks included), when it is set,
// valid UTF-8 and holds something besides Unicode white space; none otherwise.
std::optional<std::filesystem::path> path_from_environment(std::string_view name);

}  // namespace zyq::platform
