/*
 * Binds the snapshot records to the JSON library: the file is read as checked text, and apply
 * results are written compact.
 */
#include "model/snapshot_file.h"

#include "json/json.h"

namespace zyq {

std::expected<SnapshotFile, std::string> parse_snapshot_file(std::string_view text) {
  return json::read_text<SnapshotFile>(text);
}

std::string snapshot_apply_results_to_json(const std::vector<SnapshotApplyItem>& results) {
  return json::write_compact(results);
}

}  // namespace zyq
