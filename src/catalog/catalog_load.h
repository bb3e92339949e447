// One catalog load: the maker's signed pages, else the fallback chain.
#pragma once

#include "catalog/catalog_setup.h"
#include "catalog/loaded_catalog.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::catalog {

// Reads the maker's catalog page by page and, when every signed page verifies,
// fills in download counts, keeps it in the disk cache and returns it. A
// catalog whose signature fails is refused: the disk cache is served in its
// place, or the load fails. Any other failure hands over to the fallbacks.
Result<LoadedCatalog> load_catalog(const net::HttpClient& client, const CatalogSetup& setup);

}  // namespace zyq::catalog
