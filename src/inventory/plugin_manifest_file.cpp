#include "inventory/plugin_manifest_file.h"

#include <string>
#include <system_error>

#include "inventory/file_text.h"
#include "inventory/folder_containment.h"
#include "platform/whole_file.h"
#include "text/path_text.h"

namespace zyq::inventory {

namespace fs = std::filesystem;

bool has_plugin_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kPluginManifestFileName, ec));
}

Result<PluginManifest> read_plugin_manifest(const fs::path& folder) {
  if (!has_plugin_manifest(folder)) return std::unexpected(UpdaterError::manifest_missing(text::path_text(folder)));
  const fs::path file = folder / kPluginManifestFileName;
  auto text = read_file_text(file);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_plugin_manifest(*text);
  if (!manifest) return std::unexpected(UpdaterError::manifest_invalid(text::path_text(file) + ": " + manifest.error()));
  return std::move(*manifest);
}

namespace {

// Where a new manifest goes. A link to a file elsewhere in the plugin folder
// stays a link and that file gets the content; a link that leads out of the
// folder, or to nothing, is replaced by a file of the folder's own: the file
// it leads to may be anyone's, and a rewrite keeps only the manifest's known
// keys.
fs::path manifest_destination(const fs::path& folder) {
  const fs::path file = folder / kPluginManifestFileName;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
  fs::path target = fs::canonical(file, ec);
  if (ec || !lies_below(target, folder)) return file;
  return target;
}

}  // namespace

Result<void> write_plugin_manifest(const fs::path& folder, const PluginManifest& manifest) {
  const std::string text = serialize_plugin_manifest(manifest);
  // A file that its owner made read-only to others stays so.
  if (auto written = platform::replace_file(manifest_destination(folder), text, {.mode = platform::FileMode::keep});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return {};
}

}  // namespace zyq::inventory
