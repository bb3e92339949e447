#include "inventory/plugin_switch.h"

#include <algorithm>

#include "inventory/plugin_folder_claim.h"
#include "inventory/plugin_manifest_file.h"

namespace zyq::inventory {

Result<void> set_plugin_enabled(std::vector<PluginInfo>& plugins, std::string_view plugin_id, bool enabled) {
  auto it = std::ranges::find_if(plugins, [&](const PluginInfo& info) { return info.manifest.id == plugin_id; });
  if (it == plugins.end()) return std::unexpected(UpdaterError::other("未找到插件: " + std::string(plugin_id)));
  auto claim = claim_plugin_folder(std::filesystem::path(it->install_path));
  if (!claim) return std::unexpected(std::move(claim.error()));
  it->manifest.enabled = enabled;
  if (auto written = write_plugin_manifest(it->install_folder, it->manifest); !written) {
    return std::unexpected(UpdaterError::other("操作失败: " + format_updater_error(written.error())));
  }
  return {};
}

}  // namespace zyq::inventory
