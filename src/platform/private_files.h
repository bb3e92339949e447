// Files and folders that only this user may read.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Opens `path` for writing with mode 0600, created when missing and emptied
// when present (an existing file is narrowed to 0600 as well). A link at the
// path is refused.
std::expected<UniqueFd, std::error_code> open_private_file_for_writing(const std::filesystem::path& path);

// A new folder with mode 0700 and a unique name beginning with `prefix`
// in the temporary-files folder.
std::expected<std::filesystem::path, std::error_code> make_private_temp_dir(std::string_view prefix);

}  // namespace zyq::platform
