// Files that carry secrets: written only as this user's private files and
// only ever replaced whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// Makes `target` hold exactly `bytes`: writes them to `temporary` (a fresh
// file with mode 0600, never through a link left at that name), flushes it
// to the device and renames it over `target`, then flushes the folder, so the
// target is always either the old or the new file. On a failure the target
// keeps its old content and the temporary file is removed. Both paths must
// lie in the same folder.
std::expected<void, std::error_code> replace_private_file(const std::filesystem::path& target,
                                                          const std::filesystem::path& temporary,
                                                          std::string_view bytes);

}  // namespace zyq::platform
