/*
 * Checks that something stands at the folder's path, then asks the platform file manager to show
 * it, wrapping either failure as an UpdaterError.
 */
#include "inventory/open_plugin_folder.h"

#include <filesystem>
#include <system_error>

#include "inventory/find_plugin.h"
#include "text/path_text.h"
#include "platform/file_manager.h"
#include "text/path_text.h"

namespace zyq::inventory {

Result<void> open_plugin_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a broken link still counts as present and goes on to
  // the file manager.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(text::path_text(folder)));
  }
  if (auto shown = platform::show_in_file_manager(folder); !shown) {
    return std::unexpected(UpdaterError::other("Failed to open file manager: " + shown.error()));
  }
  return {};
}

Result<void> open_listed_plugin_folder(const std::vector<PluginInfo>& plugins, std::string_view plugin_id) {
  auto found = find_plugin(plugins, plugin_id);
  if (!found) return std::unexpected(std::move(found.error()));
  // Shows the record's path object rather than its install_path text.
  return open_plugin_folder((*found)->install_folder);
}

}  // namespace zyq::inventory
