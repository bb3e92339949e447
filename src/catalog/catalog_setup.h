// What a catalog load needs besides the HTTP client: where to go, which key
// to trust and which clock to read.
#pragma once

#include <functional>

#include "catalog/download_counts.h"
#include "catalog/loaded_catalog.h"
#include "catalog/signature.h"
#include "net/endpoints.h"

namespace zyq::catalog {

using MonotonicClock = std::function<MonotonicInstant()>;

inline MonotonicInstant steady_now() { return std::chrono::steady_clock::now(); }

inline constexpr std::chrono::seconds kSourceRequestLimit{20};

// How long each source of a load may take. There is no limit on the whole
// load beyond these: a source that gives up in time never takes the time of
// the next one, so a load ends within the sum of its sources' limits.
struct SourceLimits {
  // Each request of a source: a page of the maker's catalog, a registry's
  // metadata, its tarball, the community list.
  std::chrono::milliseconds request = kSourceRequestLimit;
  // All download-count queries of one load together.
  std::chrono::milliseconds download_counts = kCountsDeadline;
};

struct CatalogSetup {
  net::Endpoints endpoints = net::default_endpoints();
  SignatureVerifier verifier;
  // Stamps `loaded_at` and measures the catalog's age.
  MonotonicClock clock = steady_now;
  // Measured on the steady clock, whatever `clock` says.
  SourceLimits limits;
};

}  // namespace zyq::catalog
