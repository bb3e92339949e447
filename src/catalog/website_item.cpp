/*
 * Builds catalog entries from website items and picks out the entries whose download count still
 * has to be fetched.
 */
#include "catalog/website_item.h"

#include "npm/validate_npm_name.h"

namespace zyq::catalog {
namespace {

// Moves the chosen npm or topic string out of `item`; the caller reads neither of them afterwards.
std::optional<std::string> npm_name_of(WebsitePluginItem& item) {
  if (item.npm && npm::validate_npm_name(*item.npm)) return std::move(item.npm);
  for (std::string& topic : item.topics) {
    if (npm::validate_npm_name(topic)) return std::move(topic);
  }
  // Copied, not moved, because the caller then takes id as the entry's name.
  if (npm::validate_npm_name(item.id)) return item.id;
  return std::nullopt;
}

}  // namespace

CatalogEntry catalog_entry_from_website_item(WebsitePluginItem item) {
  CatalogEntry entry;
  entry.npm = npm_name_of(item);
  entry.name = std::move(item.id);
  entry.url = std::move(item.github_url);
  if (item.description || item.github_description) {
    // description is copied here because zh moves it on the next line. An item with only a
    // description gets the same text in both en and zh.
    std::optional<std::string> en = item.github_description ? std::move(item.github_description) : item.description;
    entry.description = CatalogDescription{.en = std::move(en), .zh = std::move(item.description)};
  }
  entry.category = std::move(item.category);
  entry.stars = item.stars;
  entry.downloads = item.downloads;
  return entry;
}

std::vector<DownloadCountCandidate> download_count_candidates(const std::vector<CatalogEntry>& entries) {
  std::vector<DownloadCountCandidate> candidates;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CatalogEntry& entry = entries[i];
    // index is the entry's position in `entries`, so the fetched count can be put back in the
    // right place.
    if (entry.npm && entry.downloads.value_or(0) == 0) candidates.push_back({i, *entry.npm});
  }
  return candidates;
}

}  // namespace zyq::catalog
