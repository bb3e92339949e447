// The one walk that lists the plugin folders of a plugin directory from a
// view of its tree. The scan lists the plugins it finds on disk; an offline
// pack carries exactly those folders, and its rule lists the directory both
// on disk and as it would be after the pack, so a pack never writes where
// the scan reads no plugin.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/tree_view.h"
#include "model/plugin_info.h"

namespace zyq::inventory {

inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kPluginSources = "plugin-sources";
// The product's own scope holds the product, never plugins.
inline constexpr std::string_view kProductScope = "@quillora-ai";

enum class DirectoryLayout {
  // A product root or profile: the family packages of its node_modules
  // (zyq-NAME, zyqmarket, @scope/NAME), the folders of plugin-sources and
  // its own folders that read as packages, each id once.
  product_root,
  // Any other folder: the product itself when installed there, the
  // packages of its node_modules, its top folders that are plugins, and of
  // a top folder that only groups plugins the first of them.
  plain_folder,
  // A folder named node_modules itself: its packages, NAME and @scope/NAME.
  node_modules,
};

// One plugin the walk found.
struct ListedFolder {
  // Below the directory; none for the product's own entry, whose folder is
  // the directory itself.
  std::vector<std::string> names;
  PluginInfo plugin;
};

struct PluginFolderListing {
  DirectoryLayout layout = DirectoryLayout::plain_folder;
  // Core records first, then by name as UTF-8 bytes, in a stable order.
  std::vector<ListedFolder> folders;
  // Every folder whose own folders the walk reads as plugin folders: where
  // a replace of one stages its new tree.
  std::vector<std::filesystem::path> rows;
};

// Lists the plugin folders of the existing folder `directory` as `view`
// shows its tree. The layout is the directory's own (a client's profile
// under "profiles" is a plain folder; a cordis.yml, a package.json with a
// "zyq" key or zyq- entries in node_modules make a product root; a folder
// named node_modules is npm's). A profile, wherever the walk meets one
// below the directory, is never a plugin folder: its own plugins are
// listed as a scan of that folder lists them, and a profile inside it is
// passed over. A profile is a folder with the product's marks (a
// cordis.yml, a package.json with a "zyq" key or a "zyq-profile-" name,
// zyq- packages in its node_modules when it is no plugin itself), any
// folder inside a folder named "profiles" (by its own name or where it
// really is) and any folder install targets are offered in, by real path.
// Names that git, npm, pnpm or the product use are passed over everywhere,
// as is every hidden name inside node_modules.
PluginFolderListing list_plugin_folders(const std::filesystem::path& directory, const TreeView& view);

}  // namespace zyq::inventory
