/*
 * Sends one GET under the given limit through net::fetch_bounded, with the body capped at
 * net::kMaxListBytes.
 */
#include "bundles/bundle_request.h"

#include <utility>

namespace zyq::bundles {

std::expected<net::HttpResponse, net::FetchFailure> fetch_with_limit(const net::HttpClient& client,
                                                                         std::string url,
                                                                         std::chrono::seconds limit) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = limit;
  // The deadline counts from now, so the body is bounded too.
  return net::fetch_bounded(client, std::move(request), net::kMaxListBytes,
                                std::chrono::steady_clock::now() + limit);
}

}  // namespace zyq::bundles
