/*
 * Reads and writes the manifest through its record; a text lacking id or name fails, since both
 * are required.
 */
#include "model/plugin_manifest.h"

#include "json/json.h"

namespace zyq {

std::expected<PluginManifest, std::string> parse_plugin_manifest(std::string_view text) {
  return json::read_text<PluginManifest>(text);
}

std::string serialize_plugin_manifest(const PluginManifest& manifest) { return json::write_pretty(manifest); }

}  // namespace zyq
