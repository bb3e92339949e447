/*
 * Switches one listed plugin by finding its record, claiming its folder, then rewriting its
 * manifest.
 */
#include "inventory/plugin_switch.h"

#include "inventory/find_plugin.h"
#include "inventory/plugin_folder_claim.h"
#include "inventory/plugin_manifest_file.h"

namespace zyq::inventory {

Result<void> set_plugin_enabled(std::vector<PluginInfo>& plugins, std::string_view plugin_id, bool enabled) {
  auto found = find_plugin(plugins, plugin_id);
  if (!found) return std::unexpected(std::move(found.error()));
  PluginInfo* const it = *found;
  auto claim = claim_plugin_folder(std::filesystem::path(it->install_path));
  if (!claim) return std::unexpected(std::move(claim.error()));
  // The flag changes only after the lookup and the claim succeed, and before the write, so a
  // failed write leaves the record switched but the file unchanged.
  it->manifest.enabled = enabled;
  if (auto written = write_plugin_manifest(it->install_folder, it->manifest); !written) {
    return std::unexpected(UpdaterError::other("操作失败: " + format_updater_error(written.error())));
  }
  return {};
}

}  // namespace zyq::inventory
