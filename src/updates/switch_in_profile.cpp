/*
 * Looks the plugin up by id, takes the lock on its install folder without waiting, and only while
 * that lock is held writes the enabled flag through inventory::set_plugin_enabled.
 */
#include "updates/switch_in_profile.h"

#include <filesystem>

#include "folder_tools/folder_claims.h"
#include "inventory/find_plugin.h"
#include "inventory/plugin_switch.h"

namespace zyq::updates {

Result<void> set_plugin_enabled_in_profile(std::vector<PluginInfo>& plugins, std::string_view plugin_id, bool enabled) {
  const auto found = inventory::find_plugin(plugins, plugin_id);
  if (!found) return std::unexpected(found.error());
  const PluginInfo& plugin = **found;
  // An empty install_folder falls back to install_path, so some folder is always locked.
  const std::filesystem::path folder =
      plugin.install_folder.empty() ? std::filesystem::path(plugin.install_path) : plugin.install_folder;
  const auto held = folder_tools::lock_install_target_now(folder, folder_tools::ClaimScope::folder);
  if (!held) return std::unexpected(held.error());
  return inventory::set_plugin_enabled(plugins, plugin_id, enabled);
}

}  // namespace zyq::updates
