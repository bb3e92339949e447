/*
 * Reads each catalog source into its record and writes the market list, each a single call into
 * the json layer.
 */
#include "model/catalog_records.h"

#include <utility>

#include "json/json.h"

namespace zyq {

std::expected<WebsiteCatalogResponse, std::string> parse_website_catalog_response(std::string_view body) {
  return json::read_bytes<WebsiteCatalogResponse>(body);
}

std::expected<CatalogFile, std::string> parse_catalog_file(std::string_view body) {
  return json::read_bytes<CatalogFile>(body);
}

// Reads the NpmDownloads record, where downloads is required, so a reply without it fails with the
// reader's message; only the count is returned.
std::expected<std::uint64_t, std::string> parse_npm_downloads(std::string_view body) {
  auto reply = json::read_bytes<NpmDownloads>(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return reply->downloads;
}

std::expected<std::vector<CatalogEntry>, std::string> parse_catalog_cache(std::string_view text) {
  return json::read_text<std::vector<CatalogEntry>>(text);
}

std::string catalog_list_to_json(const std::vector<MarketPlugin>& plugins) { return json::write_compact(plugins); }

}  // namespace zyq
