// The market list the page shows, made from the catalog's entries.
#pragma once

#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

// Texts are copied as they are; no source carries a digest, so sha256 stays empty.
MarketPlugin market_plugin_from_entry(const CatalogEntry& entry);

std::vector<MarketPlugin> market_list(const std::vector<CatalogEntry>& entries);

}  // namespace zyq::catalog
