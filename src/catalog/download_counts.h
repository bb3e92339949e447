// npm's last-month download counts for catalog entries that lack one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog_records.h"
#include "net/http_client.h"

namespace zyq::catalog {

// At most this many queries of one load are open at once.
inline constexpr std::size_t kMaxCountQueries = 8;
// One query, body included.
inline constexpr std::chrono::seconds kCountQueryTimeout{6};
// All queries of one load together.
inline constexpr std::chrono::seconds kCountsDeadline{20};
// A reply is a few bytes of JSON; a bigger one is not read to the end.
inline constexpr std::uint64_t kMaxCountReplyBytes = 1024 * 1024;

// GET {downloads_base}/downloads/point/last-month/{name}, the name inserted
// as it is (a scoped name keeps its "@" and "/").
net::HttpRequest npm_downloads_request(std::string_view downloads_base, std::string_view name,
                                       std::chrono::milliseconds timeout);

// The count of a reply, or none when it failed, was not 2xx or does not read.
std::optional<std::uint64_t> npm_downloads_of(const net::HttpResult& reply);

struct CountLimits {
  std::chrono::milliseconds per_query = kCountQueryTimeout;
  // From the moment the queries start.
  std::chrono::milliseconds deadline = kCountsDeadline;
};

// Asks for the count of every entry with an npm name and no count (or 0) and
// writes each answer into its entry. A query that fails, comes too late or
// replies with more than kMaxCountReplyBytes leaves its entry as it was; the
// counts never hold a load up for longer than `limits.deadline`.
void fill_download_counts(std::vector<CatalogEntry>& entries, const net::HttpClient& client,
                          std::string_view downloads_base, const CountLimits& limits = {});

}  // namespace zyq::catalog
