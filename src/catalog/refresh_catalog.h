// The process-wide catalog: loaded on demand, reused while it is fresh.
#pragma once

#include <mutex>
#include <optional>

#include "catalog/catalog_lookup.h"
#include "catalog/catalog_setup.h"
#include "catalog/loaded_catalog.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::catalog {

// A loaded catalog is handed out again while it is younger than this.
inline constexpr std::chrono::seconds kCatalogMaxAge{600};

// The last successfully loaded catalog. The lock is held only to copy out or
// to store, never across a load.
class CatalogSlot {
 public:
  std::optional<LoadedCatalog> copy() const;
  void store(LoadedCatalog catalog);

 private:
  mutable std::mutex mutex_;
  std::optional<LoadedCatalog> catalog_;
};

// One per process, shared by every command that needs the catalog.
struct CatalogService {
  CatalogSetup setup;
  CatalogSlot slot;
};

// A copy of the stored catalog when it is less than 600 s old; otherwise a new
// load, stored when it succeeds. A failed load returns its error and leaves the
// slot as it was. Two refreshes that both find the slot stale each load.
Result<LoadedCatalog> refresh_catalog(CatalogService& catalog, const net::HttpClient& client);

struct RefreshedLookup {
  CatalogLookup lookup;
  std::optional<bool> sig_valid;
};

// refresh_catalog as a lookup. Never fails: after a failed load the lookup is
// empty and there is no verdict.
RefreshedLookup refresh_catalog_lookup(CatalogService& catalog, const net::HttpClient& client);

}  // namespace zyq::catalog
