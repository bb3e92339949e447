// The check behind the `validate_directory` command.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zyq {

// Succeeds when `path` names an existing folder, links followed. The path is
// used exactly as given: a relative one resolves against the working folder.
// The error is a plain text, "目录不存在" or "路径不是目录", not an UpdaterError.
std::expected<void, std::string> validate_directory(std::string_view path);

}  // namespace zyq
