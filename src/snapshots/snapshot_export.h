// Exporting the plugins of the plugin directory as a snapshot file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/plugin_info.h"
#include "model/snapshot_file.h"
#include "model/updater_error.h"

namespace zyq::snapshots {

// The reply of `snapshot_export`.
struct SnapshotExportResult {
  std::string path;  // as the caller gave it
  std::uint64_t count = 0;

  bool operator==(const SnapshotExportResult&) const = default;
};

// One entry per installed plugin, in scan order, nothing left out; the
// scan's error unchanged.
Result<std::vector<SnapshotEntry>> scan_snapshot_entries(const std::string& plugin_directory);

// The plugin's manifest fields, and the "name" of its folder's package.json
// as `npm_name` (empty when that file is missing, unreadable or says no name).
SnapshotEntry snapshot_entry_from_plugin(const PluginInfo& plugin);

// The snapshot file's exact text: pretty, keys in record order, no final
// line break.
std::string snapshot_file_text(const SnapshotFile& file);

// Writes the snapshot of `plugin_directory` to `path` through `path`.tmp and
// a rename, so a failed export never leaves a cut file under the chosen
// name. The folder of `path` must exist. `exported_at` is `when` in UTC.
Result<SnapshotExportResult> export_snapshot(
    const std::string& plugin_directory, const std::string& path,
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace zyq::snapshots

template <>
struct zyq::json::Record<zyq::snapshots::SnapshotExportResult> {
  using S = zyq::snapshots::SnapshotExportResult;
  static constexpr auto fields = std::make_tuple(required("path", &S::path), required("count", &S::count));
};
