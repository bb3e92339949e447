// Finding a program by name the way a shell would, minus the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zyq::platform {

// The absolute folders of a PATH value (":"-separated) in order. Empty and
// relative entries, which would mean the working folder, are left out. The
// entries are bytes, as the system takes them: a folder whose name is not
// UTF-8 is still a folder.
std::vector<std::filesystem::path> search_path_folders(std::string_view path_variable);

// The folders of this process's PATH; none without one.
std::vector<std::filesystem::path> search_path_folders();

// Whether `path` is, through its links, a regular file that this user may
// execute. A folder with execute permission is no program.
bool is_executable_file(const std::filesystem::path& path);

// `name` itself when it holds a '/', else the first executable file of that
// name in the search_path_folders().
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace zyq::platform
