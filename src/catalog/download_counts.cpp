#include "catalog/download_counts.h"

#include <algorithm>
#include <span>

#include "catalog/bounded_fetch.h"
#include "catalog/website_item.h"

namespace zyq::catalog {

net::HttpRequest npm_downloads_request(std::string_view downloads_base, std::string_view name,
                                       std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = std::string(downloads_base) + "/downloads/point/last-month/" + std::string(name);
  request.headers = {{"User-Agent", "zyq-plugin-updater"}, {"Accept", "application/json"}};
  request.timeout = timeout;
  return request;
}

std::optional<std::uint64_t> npm_downloads_of(const net::HttpResult& reply) {
  if (!reply || !is_success(reply->status)) return std::nullopt;
  auto count = parse_npm_downloads(reply->body);
  if (!count) return std::nullopt;
  return *count;
}

void fill_download_counts(std::vector<CatalogEntry>& entries, const net::HttpClient& client,
                          std::string_view downloads_base, const CountLimits& limits) {
  const std::vector<DownloadCountCandidate> candidates = download_count_candidates(entries);
  if (candidates.empty()) return;

  // The queries go out in rounds of eight over one curl multi handle. Each
  // round's time limit is cut to what is left of the load's 20 seconds, so a
  // slow service can never hold the load longer, and nothing outlives it.
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  for (std::size_t first = 0; first < candidates.size(); first += kMaxCountQueries) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    const auto timeout = std::min(limits.per_query, left);

    const std::size_t last = std::min(first + kMaxCountQueries, candidates.size());
    std::vector<net::HttpRequest> requests;
    for (std::size_t i = first; i < last; ++i) {
      requests.push_back(npm_downloads_request(downloads_base, candidates[i].npm, timeout));
    }
    const std::vector<net::HttpResult> replies = client.send_all(requests, kMaxCountQueries);
    for (std::size_t i = first; i < last; ++i) {
      if (const auto count = npm_downloads_of(replies[i - first])) entries[candidates[i].index].downloads = *count;
    }
  }
}

}  // namespace zyq::catalog
