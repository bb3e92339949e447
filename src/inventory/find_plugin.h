// Finding a plugin of the scanned list by its id.
#pragma once

#include <string_view>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// The first listed plugin whose manifest id is `plugin_id`, or `Other`
// "未找到插件: {id}". The pointer lives as long as the list is not changed.
Result<const PluginInfo*> find_plugin(const std::vector<PluginInfo>& plugins, std::string_view plugin_id);
Result<PluginInfo*> find_plugin(std::vector<PluginInfo>& plugins, std::string_view plugin_id);

}  // namespace zyq::inventory
