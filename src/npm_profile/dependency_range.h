// The dependency range a profile's package.json gives a plugin, raised to
// the version an update installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::npm_profile {

// The dependency entry raised to "^{new_version}" when it is a plain
// version or range and the new version a semantic version, an alias
// ("npm:REAL@RANGE" with a plain range) to "npm:REAL@^{new_version}"; none
// otherwise, and the entry stays as it is.
std::optional<std::string> raised_dependency_range(std::string_view entry, std::string_view new_version);

// Whether a dependency entry is a plain version or range ("^1.2.3",
// "~1", ">=1 <2", "*"), not a file:, link:, workspace:, npm: or git
// reference or a tag.
bool is_plain_version_range(std::string_view entry);

}  // namespace zyq::npm_profile
