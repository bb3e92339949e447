/*
 * Checks the configured plugin directory before snapshot work, and names the temporary file that a
 * replacement is written to before being renamed.
 */
#include "snapshots/plugin_directory.h"

#include "model/validate_directory.h"
#include "text/unicode_text.h"

namespace zyq::snapshots {

Result<void> require_plugin_directory(std::string_view plugin_directory) {
  if (!text::has_visible_text(plugin_directory)) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(std::string(plugin_directory)));
  }
  return refuse_relative_folder(plugin_directory);
}

// Example: "out/s.json" gives "out/s.json.tmp".
std::string temporary_path_for(std::string_view target) { return std::string(target) + ".tmp"; }

}  // namespace zyq::snapshots
