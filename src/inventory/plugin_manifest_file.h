// A plugin folder's plugin.manifest.json: the plugin's own description and
// the only place where its on/off switch lives.
#pragma once

#include <filesystem>

#include "model/plugin_manifest.h"
#include "model/updater_error.h"

namespace zyq::inventory {

inline constexpr const char* kPluginManifestFileName = "plugin.manifest.json";

// Whether the folder holds an entry of that name, of whatever kind.
bool has_plugin_manifest(const std::filesystem::path& folder);

// `ManifestMissing` (the folder's path) without the file, `Io` when it does
// not read as UTF-8 text, `ManifestInvalid` ("{file}: {reader's message}")
// when it is no valid manifest.
Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder);

// Writes all nine keys, pretty-printed, to a temporary file beside the
// manifest and renames it over the manifest, so a failed write leaves the
// former file whole. The manifest keeps its permission bits. A manifest that
// is a symbolic link to a file inside the plugin folder (every link on the
// way followed) stays one and that file is rewritten; any other link is
// replaced by a regular file, and the file it led to is left alone. `Io` for
// the file system's errors.
Result<void> write_plugin_manifest(const std::filesystem::path& folder, const PluginManifest& manifest);

}  // namespace zyq::inventory
