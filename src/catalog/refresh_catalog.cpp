/*
 * Keeps the process's catalog in a locked slot: a refresh reuses a fresh copy or a recent failure,
 * or else loads and stores either the catalog or the failure.
 */
#include "catalog/refresh_catalog.h"

#include "catalog/catalog_load.h"

namespace zyq::catalog {

std::optional<LoadedCatalog> CatalogSlot::copy() const {
  return held_.with([](const Held& held) { return held.catalog; });
}

void CatalogSlot::store(LoadedCatalog catalog) {
  held_.with([&](Held& held) {
    held.catalog = std::move(catalog);
    // A success clears the failure, so a Reuse refresh cannot return an error that predates it.
    held.failure.reset();
  });
}

std::optional<FailedLoad> CatalogSlot::last_failure() const {
  return held_.with([](const Held& held) { return held.failure; });
}

void CatalogSlot::store_failure(FailedLoad failure) {
  held_.with([&](Held& held) { held.failure = std::move(failure); });
}

Result<LoadedCatalog> refresh_catalog(CatalogService& catalog, const net::HttpClient& client,
                                      AfterFailure after_failure) {
  const MonotonicInstant now = catalog.setup.clock();
  if (std::optional<LoadedCatalog> stored = catalog.slot.copy()) {
    // Example: a catalog loaded at t and asked for at t+599 s is reused; at t+600 s it is stale
    // and the code falls through.
    if (now - stored->loaded_at < kCatalogMaxAge) return std::move(*stored);
  }
  if (after_failure == AfterFailure::Reuse) {
    if (std::optional<FailedLoad> failed = catalog.slot.last_failure()) {
      if (now - failed->failed_at < kCatalogMaxAge) return std::unexpected(std::move(failed->error));
    }
  }
  Result<LoadedCatalog> loaded = load_catalog(client, catalog.setup);
  if (loaded) {
    catalog.slot.store(*loaded);
  } else {
    // The clock is read again, so a failure's age counts from when the slow load ended, not from
    // when it started.
    catalog.slot.store_failure(FailedLoad{loaded.error(), catalog.setup.clock()});
  }
  return loaded;
}

RefreshedLookup refresh_catalog_lookup(CatalogService& catalog, const net::HttpClient& client) {
  Result<LoadedCatalog> loaded = refresh_catalog(catalog, client);
  if (!loaded) return {};
  return {catalog_lookup(loaded->entries), loaded->sig_valid};
}

}  // namespace zyq::catalog
