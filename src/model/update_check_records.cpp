/*
 * Thin wrappers over the JSON library for the update check. Three readers take raw response bodies
 * through read_bytes, using the field tables of the header's Record specialisations, and the
 * progress payload is written compact.
 */
#include "model/update_check_records.h"

#include "json/json.h"

namespace zyq {

std::expected<Resp, std::string> parse_batch_check_response(std::string_view body) {
  return json::read_bytes<Resp>(body);
}

std::expected<CompatCheckResponse, std::string> parse_compat_check_response(std::string_view body) {
  return json::read_bytes<CompatCheckResponse>(body);
}

std::expected<GitHubRelease, std::string> parse_github_release(std::string_view body) {
  return json::read_bytes<GitHubRelease>(body);
}

std::string update_progress_payload_to_json(const UpdateProgressPayload& payload) {
  return json::write_compact(payload);
}

}  // namespace zyq
