// What a catalog load needs besides the HTTP client: where to go, which key
// to trust and which clock to read.
#pragma once

#include <functional>

#include "catalog/endpoints.h"
#include "catalog/loaded_catalog.h"
#include "catalog/signature.h"

namespace zyq::catalog {

using MonotonicClock = std::function<MonotonicInstant()>;

inline MonotonicInstant steady_now() { return std::chrono::steady_clock::now(); }

struct CatalogSetup {
  Endpoints endpoints = default_endpoints();
  SignatureVerifier verifier;
  // Stamps `loaded_at` and measures the catalog's age.
  MonotonicClock clock = steady_now;
};

}  // namespace zyq::catalog
