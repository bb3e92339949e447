// One catalog load: the maker's signed pages, else the fallback chain.
#pragma once

#include "catalog/catalog_setup.h"
#include "catalog/loaded_catalog.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::catalog {

// Reads the maker's catalog page by page, fills in download counts and
// returns it, keeping it in the disk cache marked verified or not. A catalog
// whose signature fails, or whose pages are partly signed, is refused: a
// verified disk cache is served in its place, or the load fails. Any other
// failure hands over to the fallbacks. Each source keeps the setup's limits.
Result<LoadedCatalog> load_catalog(const net::HttpClient& client, const CatalogSetup& setup);

}  // namespace zyq::catalog
