/*
 * Binds the self-update records to the JSON library: the manifest is read from raw bytes, and the
 * two replies are written compact.
 */
#include "model/self_update_records.h"

#include "json/json.h"

namespace zyq {

std::expected<UR, std::string> parse_update_manifest(std::string_view body) { return json::read_bytes<UR>(body); }

std::string self_update_info_to_json(const SelfUpdateInfo& info) { return json::write_compact(info); }

std::string auto_update_state_to_json(const AutoUpdateState& state) { return json::write_compact(state); }

}  // namespace zyq
