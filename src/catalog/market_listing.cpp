#include "catalog/market_listing.h"

#include "catalog/market_list.h"
#include "diagnostics/error_stream.h"
#include "model/api_client.h"

namespace zyq::catalog {

MarketList list_catalog_plugins(CatalogService& catalog, std::string_view proxy_base_url) {
  // Only the client's limits and proxy settings are used: the catalog's
  // addresses are its own, whatever the proxy base holds.
  const ApiClient api = new_api_client(proxy_base_url);
  Result<LoadedCatalog> loaded = refresh_catalog(catalog, api.client, AfterFailure::LoadAgain);
  if (!loaded) {
    const std::string reason = format_updater_error(loaded.error());
    diagnostics::write_error_line("[market] 拉取插件目录失败: " + reason + "\n");
    return {.plugins = {}, .trust = CatalogTrust{.sig_valid = std::nullopt, .source = "unavailable: " + reason}};
  }
  return {.plugins = market_list(loaded->entries),
          .trust = CatalogTrust{.sig_valid = loaded->sig_valid, .source = loaded->source}};
}

}  // namespace zyq::catalog
