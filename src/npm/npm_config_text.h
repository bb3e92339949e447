// The settings of an npm configuration file (.npmrc, npm's global and
// built-in files), read as npm reads them: "key = value" lines, comments
// starting with ";" or "#".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::npm {

// Each setting's key and value in the order written, both trimmed, a value
// in double quotes without them.
std::vector<std::pair<std::string, std::string>> npm_config_settings(std::string_view config_text);

// The registries the configuration names: its "registry" and every
// "@scope:registry", in the order written.
std::vector<std::string> npm_config_registries(std::string_view config_text);

}  // namespace zyq::npm
