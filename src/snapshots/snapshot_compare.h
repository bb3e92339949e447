// Comparing a snapshot file with the plugins installed now.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/snapshot_file.h"
#include "model/updater_error.h"

namespace zyq::snapshots {

// The reply of `snapshot_preview`. ok_count plus the two lists' lengths is
// always snapshot_count; installed plugins the snapshot does not name are
// not reported.
struct SnapshotPreview {
  std::vector<SnapshotEntry> missing;           // no installed plugin has the id
  std::vector<SnapshotEntry> version_mismatch;  // installed at another version
  std::uint64_t ok_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t snapshot_count = 0;

  bool operator==(const SnapshotPreview&) const = default;
};

// Reads the snapshot at `path` first, so a bad file is reported even when
// the plugin directory is missing; then scans the plugin directory. Ids and
// versions are compared byte for byte.
Result<SnapshotPreview> compare_snapshot(const std::string& plugin_directory, const std::string& path);

}  // namespace zyq::snapshots

template <>
struct zyq::json::Record<zyq::snapshots::SnapshotPreview> {
  using S = zyq::snapshots::SnapshotPreview;
  static constexpr auto fields =
      std::make_tuple(required("missing", &S::missing), required("versionMismatch", &S::version_mismatch),
                      required("okCount", &S::ok_count), required("currentCount", &S::current_count),
                      required("snapshotCount", &S::snapshot_count));
};
