/*
 * Turns the walk's listing into a plain list of records. It rejects a root that is not a folder,
 * walks the root on disk, and moves each listed record out in the listing's order, dropping the
 * names and staging rows.
 */
#include "inventory/plugin_scan.h"

#include "inventory/entry_kinds.h"
#include "inventory/plugin_folder_walk.h"

namespace zyq::inventory {

Result<std::vector<PluginInfo>> scan_product_plugins(const std::string& root_text) {
  const std::filesystem::path root(root_text);
  if (!is_folder(root)) return std::unexpected(UpdaterError::plugin_dir_not_found(root_text));

  PluginFolderListing listing = list_plugin_folders(root, DiskTreeView());
  std::vector<PluginInfo> plugins;
  plugins.reserve(listing.folders.size());
  for (ListedFolder& found : listing.folders) plugins.push_back(std::move(found.plugin));
  return plugins;
}

}  // namespace zyq::inventory
