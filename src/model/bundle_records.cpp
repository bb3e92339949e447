/*
 * Turns the bundle API replies and the bundles cache text into their records, and writes bundle
 * lists back, all through the json records declared in the header.
 */
#include "model/bundle_records.h"

#include "json/json.h"

namespace zyq {

std::expected<BundlesIndexResponse, std::string> parse_bundles_index(std::string_view body) {
  return json::read_bytes<BundlesIndexResponse>(body);
}

std::expected<BundleCompatResp, std::string> parse_bundle_compat_resp(std::string_view body) {
  return json::read_bytes<BundleCompatResp>(body);
}

std::expected<BundleDef, std::string> parse_bundle_def(std::string_view body) {
  return json::read_bytes<BundleDef>(body);
}

// The cache text goes through read_text, unlike the three reply readers, which use read_bytes.
std::expected<std::vector<BundleDef>, std::string> read_bundle_def_list(std::string_view text) {
  return json::read_text<std::vector<BundleDef>>(text);
}

std::string bundle_list_to_json(const std::vector<BundleDef>& bundles) { return json::write_compact(bundles); }

}  // namespace zyq
