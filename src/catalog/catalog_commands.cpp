/*
 * Serves the catalog's list and trust commands. A list request refreshes the catalog, reports the
 * trust state and then replies with JSON.
 */
#include "catalog/catalog_commands.h"

#include "catalog/error_stream.h"
#include "catalog/market_list.h"
#include "model/api_client.h"
#include "model/catalog_records.h"

namespace zyq::catalog {

std::string list_catalog_plugins_command(CatalogService& catalog, std::string_view proxy_base_url,
                                         const TrustRecorder& record_trust, EventSink& events) {
  // Only the client's limits and proxy settings are used: the catalog's
  // addresses are its own, whatever the proxy base holds.
  const ApiClient api = new_api_client(proxy_base_url);
  // LoadAgain asks for a new load even after a recent failure.
  Result<LoadedCatalog> loaded = refresh_catalog(catalog, api.client, AfterFailure::LoadAgain);
  if (!loaded) {
    const std::string reason = format_updater_error(loaded.error());
    write_error_line("[market] 拉取插件目录失败: " + reason + "\n");
    // With no catalog there is no signature verdict, so sig_valid is left unset.
    report_catalog_status(CatalogTrust{.sig_valid = std::nullopt, .source = "unavailable: " + reason}, record_trust,
                          events);
    return catalog_list_to_json({});
  }
  report_catalog_status(CatalogTrust{.sig_valid = loaded->sig_valid, .source = loaded->source}, record_trust, events);
  // The trust state is reported before the list is built, on success as on failure.
  return catalog_list_to_json(market_list(loaded->entries));
}

std::string get_catalog_trust_command(const CatalogTrust& held) { return catalog_trust_to_json(held); }

}  // namespace zyq::catalog
