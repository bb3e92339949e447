// Which plugin folder of the plugin directory each entry of an offline pack
// lies in: a pack writes only into the plugin folders that the scan of that
// directory reads, by the directory's layout.
#pragma once

#include <filesystem>

#include "model/updater_error.h"
#include "snapshots/pack_entries.h"

namespace zyq::snapshots {

// Sets the plugin folder of every entry by inventory::plugin_folder_length
// in the layout the scan reads `target` in. A folder that exists counts as
// a plugin when the scan reads it as one now; a folder the pack makes anew,
// when the pack's own package.json or plugin.manifest.json in it make the
// scan read it as one. A top folder of a plain folder is a profile when it
// is one on disk or the pack's files in it would make it one (npm then
// runs in it: only its plugin folders are written). A folder entry may also
// lie on the way to another entry's plugin folder (node_modules, a scope).
// Any other entry refuses the pack: "离线包内存在非法路径".
Result<void> place_pack_entries(PackContents& pack, const std::filesystem::path& target);

}  // namespace zyq::snapshots
