/*
 * Builds a scan's record, keeping the folder both as display text and as the path itself, with no
 * update flagged.
 */
#include "inventory/found_plugin.h"

#include <utility>

#include "text/path_text.h"

namespace zyq::inventory {

PluginInfo found_plugin(PluginManifest manifest, const std::filesystem::path& folder, bool bundled) {
  PluginInfo info;
  info.manifest = std::move(manifest);
  info.install_path = text::path_text(folder);
  info.install_folder = folder;
  info.update_available = false;
  info.bundled = bundled;
  return info;
}

}  // namespace zyq::inventory
