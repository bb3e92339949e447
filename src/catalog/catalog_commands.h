// The catalog's two commands, as the shell's dispatcher calls them. Each
// returns the compact JSON reply.
#pragma once

#include <string>
#include <string_view>

#include "catalog/catalog_status.h"
#include "catalog/refresh_catalog.h"
#include "model/catalog_trust.h"
#include "model/event_sink.h"

namespace zyq::catalog {

// The market list: refreshes the catalog with a client built from the
// settings' proxy base address (loading again after a recent failure),
// reports the catalog's trust state (recorded,
// then emitted as catalog_status) and replies with the entries as MarketPlugin
// records. A failed refresh is not an error reply: the list is empty and the
// state's source reads "unavailable: " with the error's display text.
std::string list_catalog_plugins_command(CatalogService& catalog, std::string_view proxy_base_url,
                                         const TrustRecorder& record_trust, EventSink& events);

// The trust state the shell holds, as its reply.
std::string get_catalog_trust_command(const CatalogTrust& held);

}  // namespace zyq::catalog
