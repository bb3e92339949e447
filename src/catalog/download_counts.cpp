#include "catalog/download_counts.h"

#include <algorithm>

#include "net/bounded_fetch.h"
#include "catalog/website_item.h"
#include "net/http_status.h"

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
  if (!reply || !net::is_success(reply->status)) return std::nullopt;
  auto count = parse_npm_downloads(reply->body);
  if (!count) return std::nullopt;
  return *count;
}

void fill_download_counts(std::vector<CatalogEntry>& entries, const net::HttpClient& client,
                          std::string_view downloads_base, const CountLimits& limits) {
  const std::vector<DownloadCountCandidate> candidates = download_count_candidates(entries);
  if (candidates.empty()) return;

  // One curl multi handle keeps eight queries open, and each one that ends
  // makes room for the next at once, so a slow reply holds up only its own
  // entry. Nothing runs past the deadline: the load waits no longer for counts.
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::vector<net::HttpRequest> requests;
  requests.reserve(candidates.size());
  for (const DownloadCountCandidate& candidate : candidates) {
    net::HttpRequest request = npm_downloads_request(downloads_base, candidate.npm, limits.per_query);
    request.max_body_bytes = kMaxCountReplyBytes;
    requests.push_back(std::move(request));
  }
  const std::vector<net::HttpResult> replies =
      client.send_all(requests, net::FanOutLimits{.max_in_flight = kMaxCountQueries, .deadline = deadline});
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const auto count = npm_downloads_of(replies[i])) entries[candidates[i].index].downloads = *count;
  }
}

}  // namespace zyq::catalog
