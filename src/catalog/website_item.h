// Turning the maker's catalog items into catalog entries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

// The entry takes its name from the item's id. Its npm name is the first of
// the item's npm, its topics and its id that passes validate_npm_name, copied
// unchanged. `description` fills zh and, without a github_description, en too.
CatalogEntry catalog_entry_from_website_item(WebsitePluginItem item);

struct DownloadCountCandidate {
  std::size_t index = 0;
  std::string npm;
};

// In list order, every entry with an npm name and no download count, or a count of 0.
std::vector<DownloadCountCandidate> download_count_candidates(const std::vector<CatalogEntry>& entries);

}  // namespace zyq::catalog
