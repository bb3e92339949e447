// Where the automatic scan looks for installed plugins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/app_config.h"

namespace zyq::inventory {

// The candidate folders in scan order: the configured plugin directory when
// one is set as an absolute path, the product's profile and plugin folders under `home`, the
// updater's and the product's folders under `local` (the per-user data
// folder), then the system-wide installation folders. Texts are built with
// forward slashes whatever `home` and `local` hold; an unknown folder is
// passed as empty text and the candidates are built from it all the same.
std::vector<std::string> auto_scan_candidates(const AppConfig& settings, std::string_view home,
                                              std::string_view local);

// Every folder where a command of ours may write plugin folders or npm's
// files: the automatic scan's candidates for this user's home and data
// folders (where the scan, and so an update or an uninstall, finds plugins)
// and the install targets (install_targets.h; a bundle installs into one of
// them). The start settles what a stopped run left in each, and a command
// acts only below one of them. Each text once, in the scan's order first.
std::vector<std::string> plugin_places(const AppConfig& settings);

}  // namespace zyq::inventory
