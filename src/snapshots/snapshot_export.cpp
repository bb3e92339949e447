/*
 * Builds snapshot entries from the plugin scan and writes them out as a snapshot file.
 * scan_snapshot_entries maps each scanned plugin through snapshot_entry_from_plugin, which adds
 * the "name" read from that plugin folder's package.json. export_snapshot checks the directory
 * setting, scans, and wraps the entries in a format-1 file with the time and source directory. It
 * then writes the file's pretty text through a temporary file and a rename.
 */
#include "snapshots/snapshot_export.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "folder_tools/file_names.h"
#include "inventory/file_text.h"
#include "inventory/plugin_scan.h"
#include "json/json.h"
#include "model/utc_timestamp.h"
#include "platform/whole_file.h"
#include "snapshots/plugin_directory.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// Every failure gives an empty name rather than an error, so one bad package.json never stops a
// scan.
std::string package_name(const fs::path& folder) {
  // Read as the scan reads it.
  auto text = inventory::read_file_text(folder / "package.json");
  if (!text) return {};
  auto value = json::read_text<nlohmann::json>(*text);
  // A package.json that parses but is not an object, such as an array, gives no name.
  if (!value || !value->is_object()) return {};
  auto name = value->find("name");
  // A "name" that is present but not a string, such as a number, also gives an empty name.
  return name != value->end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

SnapshotEntry snapshot_entry_from_plugin(const PluginInfo& plugin) {
  return SnapshotEntry{
      .id = plugin.manifest.id,
      .name = plugin.manifest.name,
      .version = plugin.manifest.current_version,
      .npm_name = package_name(fs::path(plugin.install_path)),
      .github_repo = plugin.manifest.github_repo,
  };
}

Result<std::vector<SnapshotEntry>> scan_snapshot_entries(const std::string& plugin_directory) {
  auto plugins = inventory::scan_product_plugins(plugin_directory);
  if (!plugins) return std::unexpected(plugins.error());
  std::vector<SnapshotEntry> entries;
  entries.reserve(plugins->size());
  for (const PluginInfo& plugin : *plugins) entries.push_back(snapshot_entry_from_plugin(plugin));
  return entries;
}

std::string snapshot_file_text(const SnapshotFile& file) { return json::write_pretty(file); }

Result<SnapshotExportResult> export_snapshot(const std::string& plugin_directory, const std::string& path,
                                             std::chrono::system_clock::time_point when) {
  // The setting is checked before scanning, so a blank or relative setting is refused instead of
  // being resolved against the working folder.
  if (auto usable = require_plugin_directory(plugin_directory); !usable) return std::unexpected(usable.error());
  auto entries = scan_snapshot_entries(plugin_directory);
  if (!entries) return std::unexpected(entries.error());
  // The count is taken here because the entries are moved into the file on the next statement.
  const std::uint64_t count = entries->size();
  const SnapshotFile file{
      .format_version = 1,
      .exported_at = utc_timestamp(when),
      .source_dir = plugin_directory,
      .entries = std::move(*entries),
  };
  const std::string text = snapshot_file_text(file);
  // Written to "{target}.tmp" and renamed, so a failed write never leaves a
  // cut file under the chosen name.
  if (auto written = platform::replace_file(path, text,
                                            {.mode = platform::FileMode::owner_only,
                                             .folder = platform::FolderSync::after_rename,
                                             .temporary = temporary_path_for(path)});
      !written) {
    // The rename scheme means that a failure here leaves any earlier file at `path` in place.
    return std::unexpected(UpdaterError::io(written.error()));
  }
  // The path is returned exactly as given, not resolved or normalised.
  return SnapshotExportResult{.path = path, .count = count};
}

}  // namespace zyq::snapshots
