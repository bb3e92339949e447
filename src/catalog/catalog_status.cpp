/*
 * Stores the trust state through the recorder, when one is set, then emits it.
 */
#include "catalog/catalog_status.h"

namespace zyq::catalog {

void report_catalog_status(const CatalogTrust& trust, const TrustRecorder& record, EventSink& events) {
  if (record) record(trust);
  events.emit("catalog_status", catalog_trust_to_json(trust));
}

}  // namespace zyq::catalog
