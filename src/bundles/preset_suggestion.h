// The preset suggestion of a bundle in preset mode: its plugins, MCP servers
// and skills with the preset it recommends, for the user to apply by hand.
#pragma once

#include <filesystem>

#include "model/bundle_def.h"
#include "model/updater_error.h"

namespace zyq::bundles {

// The folder the suggestions go to: ZYQ_PRESET_DIR when set and not blank,
// else "zyq-plugin-updater/preset-suggestions" under the roaming
// application-data folder.
Result<std::filesystem::path> preset_suggestions_folder();

// Writes {id}.json in that folder through a temporary file and a rename, and
// returns its path. An id that is not one plain file name is refused.
Result<std::filesystem::path> write_preset_suggestion(const BundleDef& bundle);

}  // namespace zyq::bundles
