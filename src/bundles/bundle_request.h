// One GET of the bundle requests, with its own time limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "net/bounded_fetch.h"
#include "net/http_client.h"

namespace zyq::bundles {

// The response, its body kept up to net::kMaxListBytes and read only
// for a 2xx status; `limit` covers the whole exchange.
std::expected<net::HttpResponse, net::FetchFailure> fetch_with_limit(const net::HttpClient& client,
                                                                         std::string url,
                                                                         std::chrono::seconds limit);

}  // namespace zyq::bundles
