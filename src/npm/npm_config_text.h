// The settings of an npm configuration file (.npmrc, npm's global and
// built-in files), read as npm reads them: "key = value" lines, comments
// starting with ";" or "#"; and the same settings given as variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::npm {

// Each setting's key and value in the order written, both trimmed, a value
// in double quotes without them.
std::vector<std::pair<std::string, std::string>> npm_config_settings(std::string_view config_text);

// The last value of `key` the configuration sets and does not leave
// empty; none when it sets none.
std::optional<std::string> npm_config_value(std::string_view config_text, std::string_view key);

// Whether `entry` (a "NAME=value" entry of an environment) sets npm's
// setting `key` as npm reads it from its variables: npm_config_KEY, the
// name in any letter case.
bool sets_npm_config_variable(std::string_view entry, std::string_view key);

// The value npm takes for `key` from `environment`: of those entries that
// set it, the last whose value is not empty.
std::optional<std::string> npm_config_variable(const std::vector<std::string>& environment, std::string_view key);

// The registries the configuration names: its "registry" and every
// "@scope:registry", in the order written.
std::vector<std::string> npm_config_registries(std::string_view config_text);

}  // namespace zyq::npm
