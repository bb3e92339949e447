// The configured plugin directory as the snapshot and offline-pack features
// take it.
#pragma once

#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::snapshots {

// A blank setting would make every path relative to the working folder;
// it is refused as a folder that does not exist, with the setting as given.
// A relative setting (an old settings file may hold one) is refused as the
// relative path it is.
Result<void> require_plugin_directory(std::string_view plugin_directory);

// The file a replacement is written to before it is renamed over `target`:
// the target's name with ".tmp" appended, in the same folder.
std::string temporary_path_for(std::string_view target);

}  // namespace zyq::snapshots
