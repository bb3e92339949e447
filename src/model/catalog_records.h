// The records in which the catalog's sources arrive (a page of the maker's
// catalog, a plugins.json file, npm's download count, the disk cache) and the
// market list the page is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/catalog_entry.h"

namespace zyq {

// One plugin of a catalog page; the catalog load turns it into a CatalogEntry.
struct WebsitePluginItem {
  std::string id;
  // Must be text when present, but the entry takes its name from `id`.
  std::string name;
  std::optional<std::string> category;
  std::optional<std::uint64_t> stars;
  std::optional<std::string> github_url;
  std::optional<std::string> description;
  std::optional<std::string> github_description;
  std::optional<std::uint64_t> downloads;
  std::optional<std::string> npm;
  // Candidates for the npm package name when `npm` does not pass the check.
  std::vector<std::string> topics;

  bool operator==(const WebsitePluginItem&) const = default;
};

// One page of the maker's catalog.
struct WebsiteCatalogResponse {
  // The size of the whole catalog; the load stops paging once it has as many.
  std::optional<std::uint64_t> total;
  std::vector<WebsitePluginItem> plugins;

  bool operator==(const WebsiteCatalogResponse&) const = default;
};

// The body of a plugins.json catalog file.
struct CatalogFile {
  std::vector<CatalogEntry> plugins;

  bool operator==(const CatalogFile&) const = default;
};

// npm's download count for one package over the last month.
struct NpmDownloads {
  std::uint64_t downloads = 0;

  bool operator==(const NpmDownloads&) const = default;
};

// One item of the market list; only written.
struct MarketPlugin {
  std::string name;
  std::optional<std::string> category;
  std::optional<std::uint64_t> stars;
  std::optional<std::uint64_t> downloads;
  std::optional<std::string> desc_zh;
  std::optional<std::string> desc_en;
  std::optional<std::string> npm;
  std::optional<std::string> url;
  // No catalog source carries a digest; always written as null.
  std::optional<std::string> sha256;

  bool operator==(const MarketPlugin&) const = default;
};

// Each reader takes a whole body or text: one JSON value with only whitespace
// around it. A failure is the reader's message; nothing read is kept.
std::expected<WebsiteCatalogResponse, std::string> parse_website_catalog_response(std::string_view body);
// A plugins.json body, from the catalog's npm package or the community list.
std::expected<CatalogFile, std::string> parse_catalog_file(std::string_view body);
// The count of one download-count reply.
std::expected<std::uint64_t, std::string> parse_npm_downloads(std::string_view body);
// The catalog disk cache's text: a JSON array of entries.
std::expected<std::vector<CatalogEntry>, std::string> parse_catalog_cache(std::string_view text);

// The reply of `list_catalog_plugins`: a compact array, "[]" for none.
std::string catalog_list_to_json(const std::vector<MarketPlugin>& plugins);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::WebsitePluginItem> {
  using S = zyq::WebsitePluginItem;
  static constexpr std::string_view name = "WebsitePluginItem";
  static constexpr auto fields = std::make_tuple(
      required("id", &S::id), with_default("name", &S::name), optional("category", &S::category),
      optional("stars", &S::stars), optional("github_url", &S::github_url), optional("description", &S::description),
      optional("github_description", &S::github_description), optional("downloads", &S::downloads),
      optional("npm", &S::npm), with_default("topics", &S::topics));
};

template <>
struct zyq::json::Record<zyq::WebsiteCatalogResponse> {
  using S = zyq::WebsiteCatalogResponse;
  static constexpr std::string_view name = "WebsiteCatalogResponse";
  static constexpr auto fields =
      std::make_tuple(optional("total", &S::total, Flag::usize), with_default("plugins", &S::plugins));
};

template <>
struct zyq::json::Record<zyq::CatalogFile> {
  using S = zyq::CatalogFile;
  static constexpr std::string_view name = "CatalogFile";
  static constexpr auto fields = std::make_tuple(with_default("plugins", &S::plugins));
};

template <>
struct zyq::json::Record<zyq::NpmDownloads> {
  using S = zyq::NpmDownloads;
  static constexpr std::string_view name = "NpmDownloads";
  static constexpr auto fields = std::make_tuple(required("downloads", &S::downloads));
};

template <>
struct zyq::json::Record<zyq::MarketPlugin> {
  using S = zyq::MarketPlugin;
  static constexpr auto fields = std::make_tuple(
      required("name", &S::name), optional("category", &S::category), optional("stars", &S::stars),
      optional("downloads", &S::downloads), optional("desc_zh", &S::desc_zh), optional("desc_en", &S::desc_en),
      optional("npm", &S::npm), optional("url", &S::url), optional("sha256", &S::sha256));
};
