// The process-wide catalog: loaded on demand, reused while it is fresh.
#pragma once

#include <optional>

#include "catalog/catalog_lookup.h"
#include "catalog/catalog_setup.h"
#include "catalog/loaded_catalog.h"
#include "model/guarded.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::catalog {

// A loaded catalog is handed out again while it is younger than this; so is
// a failed load's error, to the callers that take it (AfterFailure::Reuse).
inline constexpr std::chrono::seconds kCatalogMaxAge{600};

// A load that failed, and when.
struct FailedLoad {
  UpdaterError error;
  MonotonicInstant failed_at{};
};

// The last successfully loaded catalog, and the failure of a load since. The
// lock is held only to copy out or to store, never across a load.
class CatalogSlot {
 public:
  std::optional<LoadedCatalog> copy() const;
  void store(LoadedCatalog catalog);

  std::optional<FailedLoad> last_failure() const;
  void store_failure(FailedLoad failure);

 private:
  struct Held {
    std::optional<LoadedCatalog> catalog;
    // Cleared by the next successful load.
    std::optional<FailedLoad> failure;
  };
  Guarded<Held> held_;
};

// One per process, shared by every command that needs the catalog.
struct CatalogService {
  CatalogSetup setup;
  CatalogSlot slot;
};

// What a refresh does when the slot holds no fresh catalog but a load failed
// less than 600 s ago. The scans take the failure and carry on without
// catalog data: repeating the whole chain of sources against servers that
// just failed would hold the installed list up for as long again. The market
// list loads again, so that the user's retry is a real one.
enum class AfterFailure { Reuse, LoadAgain };

// A copy of the stored catalog when it is less than 600 s old; otherwise a new
// load, stored when it succeeds (a failure is remembered instead). A failed
// load returns its error and leaves the catalog in the slot as it was. Two
// refreshes that both find the slot stale each load.
Result<LoadedCatalog> refresh_catalog(CatalogService& catalog, const net::HttpClient& client,
                                      AfterFailure after_failure = AfterFailure::Reuse);

struct RefreshedLookup {
  CatalogLookup lookup;
  std::optional<bool> sig_valid;
};

// refresh_catalog as a lookup, reusing a recent failure. Never fails: after a
// failed load the lookup is empty and there is no verdict.
RefreshedLookup refresh_catalog_lookup(CatalogService& catalog, const net::HttpClient& client);

}  // namespace zyq::catalog
