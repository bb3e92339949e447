// What a catalog load needs besides the HTTP client: where to go, which key
// to trust and which clock to read.
#pragma once

#include <functional>

#include "catalog/loaded_catalog.h"
#include "catalog/signature.h"
#include "net/endpoints.h"

namespace zyq::catalog {

using MonotonicClock = std::function<MonotonicInstant()>;

inline MonotonicInstant steady_now() { return std::chrono::steady_clock::now(); }

// A whole load, every source and the download counts included. Each request
// keeps its own limit within it. The page's start-up shows the installed list
// only after the catalog's first load has ended (the scan that follows reuses
// a failed outcome), so this bounds that wait whatever the servers do.
inline constexpr std::chrono::milliseconds kLoadTimeLimit{25'000};

struct CatalogSetup {
  net::Endpoints endpoints = net::default_endpoints();
  SignatureVerifier verifier;
  // Stamps `loaded_at` and measures the catalog's age.
  MonotonicClock clock = steady_now;
  // Measured on the steady clock, whatever `clock` says.
  std::chrono::milliseconds load_time_limit = kLoadTimeLimit;
};

}  // namespace zyq::catalog
