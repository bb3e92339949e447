#include "inventory/plugin_manifest_file.h"

#include <string>
#include <system_error>

#include "inventory/file_text.h"
#include "inventory/path_text.h"
#include "platform/whole_file.h"

namespace zyq::inventory {

namespace fs = std::filesystem;

bool has_plugin_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kPluginManifestFileName, ec));
}

Result<PluginManifest> read_plugin_manifest(const fs::path& folder) {
  if (!has_plugin_manifest(folder)) return std::unexpected(UpdaterError::manifest_missing(path_text(folder)));
  const fs::path file = folder / kPluginManifestFileName;
  auto text = read_file_text(file);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_plugin_manifest(*text);
  if (!manifest) return std::unexpected(UpdaterError::manifest_invalid(path_text(file) + ": " + manifest.error()));
  return std::move(*manifest);
}

Result<void> write_plugin_manifest(const fs::path& folder, const PluginManifest& manifest) {
  const std::string text = serialize_plugin_manifest(manifest);
  // A manifest kept elsewhere and linked into the folder stays linked, and a
  // file that its owner made read-only to others stays so.
  if (auto written = platform::replace_file(folder / kPluginManifestFileName, text, platform::FileMode::keep,
                                            platform::AtLink::write_through);
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return {};
}

}  // namespace zyq::inventory
