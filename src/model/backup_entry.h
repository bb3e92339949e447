// One backup folder of the plugin folder's backup root, as `list_backups`
// replies it; only written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

struct BackupEntry {
  std::string name;
  std::string path;
  // The folder's size in bytes.
  std::uint64_t size = 0;
  // "SystemTime { intervals: N }", or empty when the time cannot be read.
  std::string created;

  bool operator==(const BackupEntry&) const = default;
};

// The reply of `list_backups`: a compact array, "[]" for none.
std::string backup_list_to_json(const std::vector<BackupEntry>& backups);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::BackupEntry> {
  using S = zyq::BackupEntry;
  static constexpr auto fields = std::make_tuple(required("name", &S::name), required("path", &S::path),
                                                 required("size", &S::size), required("created", &S::created));
};
