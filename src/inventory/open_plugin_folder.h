// Showing a plugin's folder in the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// Shows `folder` selected in its parent folder and returns without waiting
// for the file manager. `PluginDirNotFound` (the folder as text) when nothing
// exists there, `Other` "Failed to open file manager: {}" when the desktop
// cannot show it.
Result<void> open_plugin_folder(const std::filesystem::path& folder);

// The command: the first listed plugin with this id, shown by its own folder
// (`install_folder`). The caller holds the plugin-list lock until this
// returns. Fails with
// `Other` "未找到插件: {id}" when no plugin has the id.
Result<void> open_listed_plugin_folder(const std::vector<PluginInfo>& plugins, std::string_view plugin_id);

}  // namespace zyq::inventory
