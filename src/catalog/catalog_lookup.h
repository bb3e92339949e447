// A catalog keyed by lower-cased catalog names and npm names.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

// Keys are lower-cased with full Unicode rules; each value is a copy of its entry.
using CatalogLookup = std::unordered_map<std::string, CatalogEntry>;

// Each entry goes in under its name and, when it has one, its npm name. A later
// entry replaces an earlier one under the same key, so the npm key of an entry
// overrides the name key of an earlier entry.
CatalogLookup catalog_lookup(const std::vector<CatalogEntry>& entries);

}  // namespace zyq::catalog
