// The snapshot file, which lists the plugins of a plugin folder so that the
// set can be checked or restored later, and the results of applying one.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

// Null is refused for every key, the defaulted ones included.
struct SnapshotEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string npm_name;
  std::string github_repo;

  bool operator==(const SnapshotEntry&) const = default;
};

struct SnapshotFile {
  // Any value in range reads; whether it is one the program understands is
  // the caller's question.
  std::uint32_t format_version = 0;
  std::string exported_at;
  std::string source_dir;
  std::vector<SnapshotEntry> entries;

  bool operator==(const SnapshotFile&) const = default;
};

// One result of a snapshot apply; only written.
struct SnapshotApplyItem {
  std::string id;
  std::string name;
  // "installed", "skipped" or "failed".
  std::string status;
  std::string detail;

  bool operator==(const SnapshotApplyItem&) const = default;
};

// The file's whole text, already known to be UTF-8: one JSON value with only
// whitespace around it. A failure is the reader's message.
std::expected<SnapshotFile, std::string> parse_snapshot_file(std::string_view text);

// The reply of `snapshot_apply`: a compact array, "[]" for none.
std::string snapshot_apply_results_to_json(const std::vector<SnapshotApplyItem>& results);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::SnapshotEntry> {
  using S = zyq::SnapshotEntry;
  static constexpr std::string_view name = "SnapshotEntry";
  static constexpr auto fields =
      std::make_tuple(required("id", &S::id), required("name", &S::name), required("version", &S::version),
                      with_default("npmName", &S::npm_name), with_default("githubRepo", &S::github_repo));
};

template <>
struct zyq::json::Record<zyq::SnapshotFile> {
  using S = zyq::SnapshotFile;
  static constexpr std::string_view name = "SnapshotFile";
  static constexpr auto fields =
      std::make_tuple(required("formatVersion", &S::format_version), required("exportedAt", &S::exported_at),
                      required("sourceDir", &S::source_dir), required("entries", &S::entries));
};

template <>
struct zyq::json::Record<zyq::SnapshotApplyItem> {
  using S = zyq::SnapshotApplyItem;
  static constexpr auto fields = std::make_tuple(required("id", &S::id), required("name", &S::name),
                                                 required("status", &S::status), required("detail", &S::detail));
};
