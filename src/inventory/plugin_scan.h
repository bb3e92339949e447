// Turning one folder into the list of plugins installed in it.
#pragma once

#include <string>
#include <vector>

#include "inventory/plugin_folder_places.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// Walks `root` read-only. A product root (a cordis.yml, a package.json with
// a "zyq" key, or zyq- packages in node_modules) is scanned through its
// node_modules, plugin-sources and own folders with duplicates removed; any
// other folder, and a profile folder under "profiles", is scanned folder by
// folder with the product itself listed when it is installed there. The
// only error is `PluginDirNotFound` with `root` as given, when it is not a
// folder; unreadable or broken entries are left out without a message.
Result<std::vector<PluginInfo>> scan_product_plugins(const std::string& root);

// The walk of an existing folder `root` in `layout`, whatever its own marks
// say (directory_layout): a profile inside a folder of profiles is walked
// as a product root. A plain folder and a node_modules folder are walked
// alike.
std::vector<PluginInfo> scan_in_layout(const std::string& root, DirectoryLayout layout);

// Core records first, then by name as UTF-8 bytes; a stable order.
void sort_plugins(std::vector<PluginInfo>& plugins);

}  // namespace zyq::inventory
