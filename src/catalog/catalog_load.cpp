#include "catalog/catalog_load.h"

#include <chrono>
#include <string>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_fallbacks.h"
#include "catalog/download_counts.h"
#include "catalog/website_item.h"
#include "catalog/website_pages.h"
#include "diagnostics/error_stream.h"
#include "npm/validate_npm_name.h"

namespace zyq::catalog {
namespace {

// A catalog whose signature failed may have been tampered with: it is never
// used nor cached, and only the last catalog that verified may stand in for
// it; an unverified cache could hold the same tampering.
Result<LoadedCatalog> refuse_tampered_catalog(const CatalogSetup& setup) {
  diagnostics::write_error_line("[catalog] ⚠️ 官网目录签名验证失败，拒绝消费，降级本地缓存\n");
  std::optional<std::vector<CatalogEntry>> cached = load_verified_catalog_cache();
  if (!cached) {
    return std::unexpected(UpdaterError::other("官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）"));
  }
  diagnostics::write_error_line("[catalog] 已降级磁盘缓存（" + std::to_string(cached->size()) + " 条，上次验证通过时写入）\n");
  return LoadedCatalog{
      .entries = npm::clear_invalid_npm_name(std::move(*cached)),
      .source = "disk-cache(sig-fallback)",
      .loaded_at = setup.clock(),
      .sig_valid = false,
  };
}

}  // namespace

Result<LoadedCatalog> load_catalog(const net::HttpClient& client, const CatalogSetup& setup) {
  Result<WebsitePages> pages = load_website_pages(client, setup.endpoints, setup.verifier, setup.limits.request);
  if (!pages) {
    diagnostics::write_error_line("[catalog] 官网源失败，降级 npm/Pages: " + format_updater_error(pages.error()) + "\n");
    return load_catalog_fallbacks(client, setup);
  }

  // A refused catalog is dropped whole, so its download counts are not asked for.
  if (pages->sig_valid == false) return refuse_tampered_catalog(setup);

  std::vector<CatalogEntry> entries = std::move(pages->entries);
  const bool counted = !download_count_candidates(entries).empty();
  if (counted) {
    fill_download_counts(entries, client, setup.endpoints.downloads_base,
                         CountLimits{.deadline = setup.limits.download_counts});
  }
  // The cache stands in for the maker's catalog when no source answers; only
  // a verified one stands in for a catalog that is refused.
  const CacheTrust trust = pages->sig_valid == true ? CacheTrust::verified : CacheTrust::unverified;
  if (counted) {
    save_catalog_cache(entries, trust);
  } else {
    // The entries stand as the pages wrote them.
    save_catalog_cache_json(pages->entries_json, trust);
  }
  return LoadedCatalog{
      .entries = std::move(entries),
      .source = net::written_host(setup.endpoints.catalog_pages_url),
      .loaded_at = setup.clock(),
      .sig_valid = pages->sig_valid,
  };
}

}  // namespace zyq::catalog
