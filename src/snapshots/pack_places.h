// Which plugin folder of the plugin directory each entry of an offline pack
// lies in: a pack writes only into the plugin folders that the scan of that
// directory lists, as it is and as it would be once the pack is applied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/updater_error.h"
#include "snapshots/pack_entries.h"

namespace zyq::snapshots {

// Sets the plugin folder of every entry and returns the folders the walk
// lists once the pack is applied. The scan's walk
// (inventory::list_plugin_folders) lists the plugin folders of `target` on
// disk and as it would be after the pack: each folder the pack writes into
// replaced whole by the pack's entries in it, each new place holding what
// the pack puts there. An entry lies in a folder the after-view lists that
// the disk view lists too or that is not on disk yet; a folder entry may
// also lie on the way to another entry's plugin folder (node_modules, a
// scope). Any other entry refuses the pack with "离线包内存在非法路径". A pack
// after which the directory would read in another layout is refused with
// a text naming both layouts, and one after which a folder listed now would
// no longer be (a folder the pack replaces that reads as no plugin, or one
// a new folder of its id hides) with a text naming those folders; all
// before anything is written.
Result<std::vector<std::vector<std::string>>> place_pack_entries(PackContents& pack,
                                                                 const std::filesystem::path& target);

}  // namespace zyq::snapshots
