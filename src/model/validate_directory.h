// The check behind the `validate_directory` command, and the rule that a
// folder the user names is an absolute path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq {

// Succeeds when `path` names an existing folder, links followed. The path is
// used exactly as given: a relative one resolves against the working folder.
// The error is a plain text, "目录不存在" or "路径不是目录", not an UpdaterError.
std::expected<void, std::string> validate_directory(std::string_view path);

// The refusal of a folder given as a relative path.
inline constexpr std::string_view kNotAbsolutePath = "路径不是绝对路径";

// A relative path ("~/x", "profiles/web", " /x") would resolve against the
// program's working folder, which the user never chose and cannot see; the
// program takes a folder only as an absolute path. The empty path is none
// chosen, not a relative one: callers decide what it means.
bool is_relative_folder_path(std::string_view path);

// For a folder the user keeps in the settings: empty (none chosen), or an
// absolute path to an existing folder. The errors are the plain texts of
// validate_directory and kNotAbsolutePath.
std::expected<void, std::string> validate_chosen_folder(std::string_view path);

// Refuses a relative folder path with the Other error around
// kNotAbsolutePath; any other path, the empty one included, passes.
Result<void> refuse_relative_folder(std::string_view path);

}  // namespace zyq
