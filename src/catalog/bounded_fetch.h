// One request whose body is kept in memory up to a cap, telling apart a
// request that got no answer from an answer whose body could not be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "net/http_client.h"

namespace zyq::catalog {

// Bodies of catalog pages, registry metadata and catalog lists.
inline constexpr std::uint64_t kMaxListBytes = 16ull * 1024 * 1024;
// The catalog package's tarball.
inline constexpr std::uint64_t kMaxTarballBytes = 32ull * 1024 * 1024;

struct FetchFailure {
  enum class Stage {
    // No response arrived: connection, TLS, time limit before the headers.
    Send,
    // The headers arrived with a 2xx status but the body did not.
    Body,
  };
  Stage stage = Stage::Send;
  net::HttpError error;
};

// The moment by which a whole catalog load must be over, on the steady clock.
using Deadline = std::chrono::steady_clock::time_point;

// A response whose status is outside 200 to 299 comes back without its body;
// a 2xx body larger than `max_body_bytes` fails at the Body stage. The
// request's own time limit is cut to what is left until `deadline`; with
// nothing left, the request is not sent and fails as timed out.
std::expected<net::HttpResponse, FetchFailure> fetch_bounded(const net::HttpClient& client,
                                                             net::HttpRequest request, std::uint64_t max_body_bytes,
                                                             Deadline deadline);

// What is left until `deadline` of a request's own limit: the smaller of the
// two, zero when the deadline has passed.
std::chrono::milliseconds clipped_limit(std::chrono::milliseconds own, Deadline deadline);

// The failure of a request that the load's deadline cut short.
net::HttpError deadline_error();

// `error` as the caller should see it: a time-out at or past the deadline is
// the load's deadline running out, not the request's own limit.
net::HttpError blame_deadline(net::HttpError error, Deadline deadline);

using net::is_success;

// "404 Not Found": the code and its standard reason phrase, when it has one.
std::string status_text(long status);

}  // namespace zyq::catalog
