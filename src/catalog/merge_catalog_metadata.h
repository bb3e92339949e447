// Copying catalog data into the records of installed plugins.
#pragma once

#include <vector>

#include "catalog/catalog_lookup.h"
#include "model/plugin_info.h"

namespace zyq::catalog {

// For every plugin whose lower-cased manifest id is a key of `lookup`, replaces
// stars, downloads and category with the entry's values and, when the entry has
// a description, both description texts (a blank text counts as none). Nothing
// else of a record changes; plugins without an entry are left alone.
void merge_catalog_metadata(const CatalogLookup& lookup, std::vector<PluginInfo>& plugins);

}  // namespace zyq::catalog
