// Finding a program by name the way a shell would, minus the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zyq::platform {

// The absolute folders of PATH in order. Empty and relative entries, which
// would mean the working folder, are left out.
std::vector<std::filesystem::path> search_path_folders();

// `name` itself when it holds a '/', else the first executable file of that
// name in the search_path_folders().
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace zyq::platform
