// The market list that the page's market view shows.
#pragma once

#include <string_view>
#include <vector>

#include "catalog/refresh_catalog.h"
#include "model/catalog_records.h"
#include "model/catalog_trust.h"

namespace zyq::catalog {

struct MarketList {
  std::vector<MarketPlugin> plugins;
  // The trust state that the page is told about after every listing.
  CatalogTrust trust;
};

// Refreshes the catalog with a client built from the settings' proxy base
// address (loading again after a recent failure, so the user's retry is
// real) and turns its entries into the market list. A failed refresh is an
// empty list whose trust source reads "unavailable: " with the error's
// display text.
MarketList list_catalog_plugins(CatalogService& catalog, std::string_view proxy_base_url);

}  // namespace zyq::catalog
