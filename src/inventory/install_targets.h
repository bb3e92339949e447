// The folders into which a catalog plugin can be installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::inventory {

// The product's profile folders under `home`/.zyq/profiles that hold a
// regular package.json, in listing order, leaving out hidden folders and
// folders named like a backup (".bak" anywhere in the name, any case); then
// the configured plugin directory, trimmed, when it is an absolute path and
// holds a package.json.
// Each text appears once. An unknown home or an unreadable profiles folder
// gives the configured folder alone.
std::vector<std::string> install_targets(const std::optional<std::filesystem::path>& home,
                                         std::string_view plugin_directory);

}  // namespace zyq::inventory
