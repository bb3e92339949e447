// Reading the maker's catalog page by page and checking each page's signature.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/bounded_fetch.h"
#include "catalog/catalog_page.h"
#include "catalog/signature.h"
#include "model/catalog_records.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zyq::catalog {

inline constexpr int kMaxCatalogPages = 30;

struct WebsitePages {
  // The items as catalog entries, in page order, then item order.
  std::vector<CatalogEntry> entries;
  // True when every page verified, none when no page carried a signature.
  // False when the catalog is refused: a page's signature failed, or signed
  // and unsigned pages came in one load. Paging stops at that page, before it
  // is read, and `entries` stays empty.
  std::optional<bool> sig_valid;
  // For the disk cache: each page's entries as a compact JSON array; pages
  // without items give none.
  std::vector<std::string> entries_json;
};

// The address of one page: the fixed address, then "&page=N" ("?page=N" when
// the fixed address has no query).
std::string catalog_page_url(std::string_view pages_url, int page);

// Requests pages 1 to 30 one after the other, stopping at an empty page, once
// the first `total` given is reached, or after page 30. Each page's signature
// is checked before the page is read. Each page may take `page_limit`. Fails
// on the first page that cannot be fetched in that time or read (a page of
// more than kCatalogPageSize items among them), and when no page brought an
// item.
Result<WebsitePages> load_website_pages(const net::HttpClient& client, const net::Endpoints& endpoints,
                                        const SignatureVerifier& verifier, std::chrono::milliseconds page_limit);

}  // namespace zyq::catalog
