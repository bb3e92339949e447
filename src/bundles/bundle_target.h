// The profile folder that bundle plugins install into, and what is already
// installed there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_config.h"

namespace zyq::bundles {

// The trimmed plugin_directory when it names a folder; else ~/.zyq/profiles/desktop
// when it is a folder (links followed); else the trimmed plugin_directory as it is, even
// empty. A relative plugin_directory is taken as empty. Creates nothing.
std::string bundle_target_dir(const AppConfig& settings);

// Whether FOLDER/node_modules/NAME/package.json is a file (a scoped name
// gives a nested folder).
bool package_installed(const std::filesystem::path& folder, std::string_view name);

// The trimmed "version" text of that package.json (npm::installed_version);
// none when it has no non-blank "version" text.
std::optional<std::string> installed_package_version(const std::filesystem::path& folder, std::string_view name);

}  // namespace zyq::bundles
