#include "inventory/open_plugin_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_manager.h"
#include "text/path_text.h"

namespace zyq::inventory {

Result<void> open_plugin_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(text::path_text(folder)));
  }
  if (auto shown = platform::show_in_file_manager(folder); !shown) {
    return std::unexpected(UpdaterError::other("Failed to open file manager: " + shown.error()));
  }
  return {};
}

Result<void> open_listed_plugin_folder(const std::vector<PluginInfo>& plugins, std::string_view plugin_id) {
  auto it = std::ranges::find_if(plugins, [&](const PluginInfo& info) { return info.manifest.id == plugin_id; });
  if (it == plugins.end()) return std::unexpected(UpdaterError::other("未找到插件: " + std::string(plugin_id)));
  return open_plugin_folder(it->install_folder);
}

}  // namespace zyq::inventory
