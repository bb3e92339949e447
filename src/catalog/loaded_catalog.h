// The result of one catalog load.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct LoadedCatalog {
  // In the order the source delivered them.
  std::vector<CatalogEntry> entries;
  // Which road the entries came from: the web API's host, "disk-cache", ...
  std::string source;
  // When the load finished; the refresh measures the catalog's age from here.
  MonotonicInstant loaded_at{};
  // True when verified, false when rejected, none when nothing was signed.
  std::optional<bool> sig_valid;
};

}  // namespace zyq::catalog
