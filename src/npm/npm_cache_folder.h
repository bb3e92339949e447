// Where npm keeps its cache of downloads for an npm run of ours: what
// tells, after a killed run, which package folders npm was extracting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "npm/npm_login_file.h"

namespace zyq::npm {

// The cache folder ("_cacache" in npm's "cache" setting) of an npm started
// from `installation` with `environment` ("NAME=value" entries) that
// installs into `profile`, working there: the setting as npm reads it from
// its npm_config_* variables (in any letter case), then the profile's
// .npmrc, the user's configuration (npm_config_userconfig, else ~/.npmrc),
// the global one (npm_global_config_path) and npm's built-in one, else
// ~/.npm. "${NAME}" in a value is the variable's value, "~/" the home
// folder, and a relative path lies below the profile. Nothing when no home
// folder is known and nothing names the cache.
std::optional<std::filesystem::path> npm_cache_folder(const std::filesystem::path& profile,
                                                      const std::vector<std::string>& environment,
                                                      const NpmInstallation& installation);

// The same for this process's environment and the npm our runs start.
std::optional<std::filesystem::path> npm_cache_folder(const std::filesystem::path& profile);

}  // namespace zyq::npm
