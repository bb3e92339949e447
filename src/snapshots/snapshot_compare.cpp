/*
 * Compares a snapshot file with the plugins the directory holds now. The file is read, parsed and
 * checked for format version before the directory setting is checked or scanned. Each snapshot
 * entry is then looked up by id among the scanned entries and counted as missing, at another
 * version, or matching.
 */
#include "snapshots/snapshot_compare.h"

#include <unordered_map>

#include "inventory/file_text.h"
#include "snapshots/plugin_directory.h"
#include "snapshots/snapshot_export.h"

namespace zyq::snapshots {

Result<SnapshotPreview> compare_snapshot(const std::string& plugin_directory, const std::string& path) {
  auto text = inventory::read_file_text(path);
  if (!text) return std::unexpected(text.error());
  auto file = parse_snapshot_file(*text);
  if (!file) return std::unexpected(UpdaterError::other("快照文件格式无效: " + file.error()));
  // Only format 1 is read; a file of format 2 is refused with a text naming 2.
  if (file->format_version != 1) {
    return std::unexpected(
        UpdaterError::other("不支持的快照版本: " + std::to_string(file->format_version) + "（当前支持 1）"));
  }
  if (auto usable = require_plugin_directory(plugin_directory); !usable) return std::unexpected(usable.error());
  auto current = scan_snapshot_entries(plugin_directory);
  if (!current) return std::unexpected(current.error());

  // When ids repeat, the last installed one in scan order is compared.
  std::unordered_map<std::string, const SnapshotEntry*> installed;
  // The map points into *current, which is not changed afterwards, so the pointers stay valid
  // until the function returns.
  for (const SnapshotEntry& entry : *current) installed[entry.id] = &entry;

  SnapshotPreview preview;
  preview.current_count = current->size();
  preview.snapshot_count = file->entries.size();
  for (const SnapshotEntry& wanted : file->entries) {
    auto found = installed.find(wanted.id);
    if (found == installed.end()) {
      preview.missing.push_back(wanted);
    } else if (found->second->version != wanted.version) {
      preview.version_mismatch.push_back(wanted);
    } else {
      ++preview.ok_count;
    }
  }
  return preview;
}

}  // namespace zyq::snapshots
