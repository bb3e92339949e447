#include "catalog/website_pages.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "catalog/bounded_fetch.h"
#include "catalog/serial_worker.h"
#include "catalog/website_item.h"
#include "json/json.h"

namespace zyq::catalog {
namespace {

constexpr std::chrono::seconds kPageTimeout{20};

// A header value that is not plain text counts as a failed signature here,
// where verify_signature_header would see no signature at all: a page that
// tried to carry one and mangled it must not pass as unsigned.
std::optional<bool> page_verdict(const net::HttpResponse& response, const SignatureVerifier& verifier) {
  if (!response.header(kSignatureHeader)) return std::nullopt;
  return verify_signature_header(response.headers, response.body, verifier).value_or(false);
}

void fold_verdict(std::optional<bool>& state, std::optional<bool> page) {
  if (!page) return;
  if (!*page) {
    state = false;
  } else if (!state) {
    state = true;
  }
}

// One page's entries as a compact JSON array, written while the page is at
// hand, so the whole catalog is never walked a second time for the cache.
std::string compact_array(std::span<const CatalogEntry> entries) {
  json::Writer writer(json::Layout::compact);
  writer.open('[');
  bool first = true;
  for (const CatalogEntry& entry : entries) {
    writer.item(first);
    first = false;
    json::Codec<CatalogEntry>::write(writer, entry);
  }
  writer.close(']', first);
  return writer.take();
}

}  // namespace

std::string catalog_page_url(std::string_view pages_url, int page) {
  std::string url(pages_url);
  url += pages_url.find('?') != std::string_view::npos ? "&page=" : "?page=";
  url += std::to_string(page);
  return url;
}

Result<WebsitePages> load_website_pages(const net::HttpClient& client, const Endpoints& endpoints,
                                        const SignatureVerifier& verifier) {
  WebsitePages pages;
  std::array<std::optional<bool>, kMaxCatalogPages> verdicts;
  std::optional<std::uint64_t> total;
  {
    // The signature checks overlap the next page's transfer: the verdicts
    // decide nothing until every page is in. (Conversion stays here: handing
    // the items to another thread costs more than it saves.) The checker is
    // done with `verdicts` when this block ends, also on the way out early.
    SerialWorker checker;
    for (int page = 1; page <= kMaxCatalogPages; ++page) {
      net::HttpRequest request;
      request.url = catalog_page_url(endpoints.catalog_pages_url, page);
      request.timeout = kPageTimeout;
      auto fetched = fetch_bounded(client, request, kMaxListBytes);
      if (!fetched) return std::unexpected(UpdaterError::network(fetched.error().error.message));
      if (!is_success(fetched->status)) {
        return std::unexpected(UpdaterError::other("官网目录 HTTP " + status_text(fetched->status)));
      }

      auto parsed = parse_website_catalog_response(fetched->body);
      if (!parsed) return std::unexpected(UpdaterError::json(parsed.error()));

      checker.post([&verdict = verdicts[static_cast<std::size_t>(page - 1)], &verifier,
                    response = std::move(*fetched)] { verdict = page_verdict(response, verifier); });
      if (!total) {
        total = parsed->total;
        // Room for the whole catalog at once, as far as the page limit allows.
        if (total) pages.entries.reserve(std::min<std::uint64_t>(*total, kMaxCatalogPages * kCatalogPageSize));
      }
      const std::size_t first = pages.entries.size();
      for (WebsitePluginItem& item : parsed->plugins) {
        pages.entries.push_back(catalog_entry_from_website_item(std::move(item)));
      }
      if (pages.entries.size() == first) break;
      pages.entries_json.push_back(compact_array(std::span(pages.entries).subspan(first)));
      if (total && pages.entries.size() >= *total) break;
    }
  }

  for (const std::optional<bool>& verdict : verdicts) fold_verdict(pages.sig_valid, verdict);
  if (pages.entries.empty()) return std::unexpected(UpdaterError::other("官网目录为空"));
  return pages;
}

}  // namespace zyq::catalog
