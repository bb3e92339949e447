/*
 * Builds a case-insensitive lookup by inserting each entry, in order, under its lower-cased name
 * and then its npm name.
 */
#include "catalog/catalog_lookup.h"

#include "text/unicode_text.h"

namespace zyq::catalog {

CatalogLookup catalog_lookup(const std::vector<CatalogEntry>& entries) {
  CatalogLookup lookup;
  for (const CatalogEntry& entry : entries) {
    lookup.insert_or_assign(text::lower_case(entry.name), entry);
    if (entry.npm) lookup.insert_or_assign(text::lower_case(*entry.npm), entry);
  }
  return lookup;
}

}  // namespace zyq::catalog
