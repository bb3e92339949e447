#include "catalog/refresh_catalog.h"

#include "catalog/catalog_load.h"

namespace zyq::catalog {

std::optional<LoadedCatalog> CatalogSlot::copy() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

void CatalogSlot::store(LoadedCatalog catalog) {
  std::lock_guard lock(mutex_);
  catalog_ = std::move(catalog);
}

Result<LoadedCatalog> refresh_catalog(CatalogService& catalog, const net::HttpClient& client) {
  if (std::optional<LoadedCatalog> stored = catalog.slot.copy()) {
    if (catalog.setup.clock() - stored->loaded_at < kCatalogMaxAge) return std::move(*stored);
  }
  Result<LoadedCatalog> loaded = load_catalog(client, catalog.setup);
  if (loaded) catalog.slot.store(*loaded);
  return loaded;
}

RefreshedLookup refresh_catalog_lookup(CatalogService& catalog, const net::HttpClient& client) {
  Result<LoadedCatalog> loaded = refresh_catalog(catalog, client);
  if (!loaded) return {};
  return {catalog_lookup(loaded->entries), loaded->sig_valid};
}

}  // namespace zyq::catalog
