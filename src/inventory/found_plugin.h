// The record of a plugin that a scan found in a folder.
#pragma once

#include <filesystem>

#include "model/plugin_info.h"
#include "model/plugin_manifest.h"

namespace zyq::inventory {

// A freshly found plugin: its manifest and folder (as text for the page and
// byte for byte for file work), `bundled` as the enclosing package says, no
// update known, and nothing yet from the update checks or the catalog.
PluginInfo found_plugin(PluginManifest manifest, const std::filesystem::path& folder, bool bundled);

}  // namespace zyq::inventory
