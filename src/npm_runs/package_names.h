// The name a package.json gives its package, and the check that a package
// npm installed is the one it was asked for. The scan lists a package as the
// plugin its package.json names: one that names another installed plugin
// would stand in that plugin's place in the list, hiding it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "npm/run_npm.h"

namespace zyq::npm_runs {

// The non-empty text under `key` at the top of the JSON object in `file`,
// read as the scan reads it. None for a file that is missing, unreadable or
// holds no object, and for a member that is absent, no text or empty.
std::optional<std::string> text_member_of_file(const std::filesystem::path& file, std::string_view key);

// The name the package.json in `folder` gives its package.
std::optional<std::string> package_name_in(const std::filesystem::path& folder);

// Fails with "npm 安装的包名称不符: 期望 {expected}，实际 {named}" when the
// package.json in `folder` names another package than `expected`. A
// package that names none is taken for what its folder says, as npm takes
// it.
npm::NpmResult check_package_name(const std::filesystem::path& folder, std::string_view expected);

// check_package_name of the package npm installed in the profile for
// `asked` (a plain package name, never an alias).
npm::NpmResult check_installed_package_name(const std::filesystem::path& profile, std::string_view asked);

}  // namespace zyq::npm_runs
