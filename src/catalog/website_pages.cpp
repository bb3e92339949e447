#include "catalog/website_pages.h"

#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "catalog/serial_worker.h"
#include "catalog/website_item.h"
#include "json/json.h"
#include "net/http_status.h"
#include "net/request_sequence.h"

namespace zyq::catalog {
namespace {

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

void start_page(net::RequestSequence& requests, const net::Endpoints& endpoints, int page,
                std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = catalog_page_url(endpoints.catalog_pages_url, page);
  request.timeout = limit;
  request.max_body_bytes = net::kMaxListBytes;
  requests.start(request);
}

// Turns a page's items into entries and their cache text.
void convert_page(WebsitePages& pages, std::vector<WebsitePluginItem> items) {
  const std::size_t first = pages.entries.size();
  for (WebsitePluginItem& item : items) pages.entries.push_back(catalog_entry_from_website_item(std::move(item)));
  pages.entries_json.push_back(compact_array(std::span(pages.entries).subspan(first)));
}

}  // namespace

std::string catalog_page_url(std::string_view pages_url, int page) {
  std::string url(pages_url);
  url += pages_url.find('?') != std::string_view::npos ? "&page=" : "?page=";
  url += std::to_string(page);
  return url;
}

Result<WebsitePages> load_website_pages(const net::HttpClient& client, const net::Endpoints& endpoints,
                                        const SignatureVerifier& verifier, std::chrono::milliseconds page_limit) {
  WebsitePages pages;
  PagesSigning signing = PagesSigning::NoPageYet;
  std::optional<std::uint64_t> total;
  std::uint64_t gathered = 0;
  {
    // Conversion decides nothing about paging, so it overlaps the next
    // page's transfer. The converter is done with `pages` when this block
    // ends, also on the way out early.
    SerialWorker converter;
    net::RequestSequence requests(client);
    for (int page = 1; page <= kMaxCatalogPages; ++page) {
      if (!requests.started()) start_page(requests, endpoints, page, page_limit);
      net::HttpResult fetched = requests.finish();
      if (!fetched) return std::unexpected(UpdaterError::network(fetched.error().message));
      if (!net::is_success(fetched->status)) {
        return std::unexpected(UpdaterError::other("官网目录 HTTP " + net::status_text(fetched->status)));
      }
      // The next page goes out before this one is checked and read, when it
      // is sure to be wanted: a page holds at most kCatalogPageSize items, so
      // while that many more stay short of the total, only a failure or an
      // empty page could end the paging here. Leaving early drops it.
      if (page < kMaxCatalogPages && total && gathered + kCatalogPageSize < *total) {
        start_page(requests, endpoints, page + 1, page_limit);
      }

      // A page that may have been tampered with is not even read.
      if (!fold_page_verdict(signing, response_signature_verdict(*fetched, verifier))) {
        return WebsitePages{.sig_valid = false};
      }
      auto parsed = parse_catalog_page(fetched->body);
      if (!parsed) return std::unexpected(UpdaterError::json(parsed.error()));

      if (!total) total = parsed->total;
      const std::size_t count = parsed->plugins.items.size();
      if (count == 0) break;
      gathered += count;
      converter.post([&pages, items = std::move(parsed->plugins.items)]() mutable {
        convert_page(pages, std::move(items));
      });
      if (total && gathered >= *total) break;
    }
  }

  if (pages.entries.empty()) return std::unexpected(UpdaterError::other("官网目录为空"));
  if (signing == PagesSigning::Signed) pages.sig_valid = true;
  return pages;
}

}  // namespace zyq::catalog
