// Switching a listed plugin on or off while no npm run of ours lays out its
// profile.
#pragma once

#include <string_view>
#include <vector>

#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::updates {

// inventory::set_plugin_enabled, holding the install lock of the plugin's
// profile while the manifest is written: a run there that fails puts the
// package folders it replaced back as they stood before it, the switch's
// manifest gone with them, and the reply would have said it was done. The
// window waits for the switch, so a profile in use is refused at once
// (folder_tools::lock_install_target_now) and nothing changes. An unknown id fails first
// ("未找到插件: {id}"). The caller holds the plugin-list lock, as for
// inventory::set_plugin_enabled.
Result<void> set_plugin_enabled_in_profile(std::vector<PluginInfo>& plugins, std::string_view plugin_id, bool enabled);

}  // namespace zyq::updates
