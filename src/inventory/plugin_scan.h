// Turning one folder into the list of plugins installed in it.
#pragma once

#include <string>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// Walks `root` on disk, read-only (list_plugin_folders). A product root (a
// cordis.yml, a package.json with a "zyq" key, or zyq- packages in
// node_modules) is scanned through its node_modules, plugin-sources and own
// folders with duplicates removed; any other folder, and a profile folder
// under "profiles", is scanned folder by folder with the product itself
// listed when it is installed there. The only error is `PluginDirNotFound`
// with `root` as given, when it is not a folder; unreadable or broken
// entries are left out without a message.
Result<std::vector<PluginInfo>> scan_product_plugins(const std::string& root);

}  // namespace zyq::inventory
