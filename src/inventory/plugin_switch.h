// Switching a listed plugin on or off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// Sets `enabled` on the first listed plugin with this id and writes its
// manifest file into the plugin's own folder (`install_folder`). The caller holds the plugin-list lock for the whole call,
// so no other writer of the list or the file interleaves. The record keeps
// the new flag even when the file cannot be written. Fails with `Other`
// "未找到插件: {id}" or "操作失败: {writer's error}".
Result<void> set_plugin_enabled(std::vector<PluginInfo>& plugins, std::string_view plugin_id, bool enabled);

}  // namespace zyq::inventory
