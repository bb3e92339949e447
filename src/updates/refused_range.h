// Whether npm keeps a plugin's new version where the plugin stands, as the
// other packages of its profile need it: npm holds to every range by which
// a package needs the package it finds there, and replaces or removes a
// package that none of those who need it accepts any longer.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::updates {

// For a package of an npm profile (npm_place_of), before anything changes:
// fails with `Other` "{dependent} 要求 {name} 的版本范围为 {range}，不接受新版本
// {version}，npm 的下次安装不会保留它；更新未进行" when a package of the
// profile that finds the plugin's folder where npm looks (where_npm_looks)
// needs it by a registry range that refuses `version`, and nothing that
// would keep it there accepts it: neither the profile's package.json (whose
// range the update raises) nor another package that finds it there by a
// range that takes `version`. Dependencies named otherwise than by a
// registry's range, links and a version npm does not read decide nothing.
// Any other folder passes.
Result<void> check_dependents_keep(const std::filesystem::path& folder, std::string_view version);

}  // namespace zyq::updates
