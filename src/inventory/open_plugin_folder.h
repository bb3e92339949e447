// Showing a plugin's folder in the desktop's file manager.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// Shows `path` selected in its parent folder and returns without waiting for
// the file manager. `PluginDirNotFound` when nothing exists at the path,
// `Other` "Failed to open file manager: {}" when the desktop cannot show it.
Result<void> open_plugin_folder(const std::string& path);

// The command: the first listed plugin with this id, shown by its folder.
// The caller holds the plugin-list lock until this returns. Fails with
// `Other` "未找到插件: {id}" when no plugin has the id.
Result<void> open_listed_plugin_folder(const std::vector<PluginInfo>& plugins, std::string_view plugin_id);

}  // namespace zyq::inventory
