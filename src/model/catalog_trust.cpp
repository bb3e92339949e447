/*
 * Writes the catalog's trust record as one compact JSON object.
 */
#include "model/catalog_trust.h"

#include "json/json.h"

namespace zyq {

std::string catalog_trust_to_json(const CatalogTrust& trust) { return json::write_compact(trust); }

}  // namespace zyq
