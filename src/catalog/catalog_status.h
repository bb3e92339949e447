// Reporting the catalog's trust state to the page.
#pragma once

#include <functional>

#include "model/catalog_trust.h"
#include "model/event_sink.h"

namespace zyq::catalog {

// Keeps the state that get_catalog_trust replies with; the shell stores it in
// its AppState. Called before the event goes out, so a page that asks on
// receiving the event already sees the new state.
using TrustRecorder = std::function<void(const CatalogTrust&)>;

// Records `trust`, then emits it as the event "catalog_status".
void report_catalog_status(const CatalogTrust& trust, const TrustRecorder& record, EventSink& events);

}  // namespace zyq::catalog
