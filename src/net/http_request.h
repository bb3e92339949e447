// One HTTP request as a caller describes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyq::net {

enum class Redirects {
  // Up to ten, to any http or https address (never from https to http).
  Follow,
  // Only to addresses of the request's own origin (scheme, host and port),
  // for a request whose headers and body are meant for that server alone. A
  // redirect elsewhere is not followed: its response, without its body, is
  // the answer.
  SameOrigin,
};

struct HttpRequest {
  std::string method = "GET";
  // An absolute http or https address.
  std::string url;
  // Sent in this order. An empty value sends the header with no value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, replaces the client's total limit for this request alone. It
  // counts from the start of the connection until the whole body is read.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, replaces the client's cap on a body kept in memory for this
  // request alone.
  std::optional<std::uint64_t> max_body_bytes;
  Redirects redirects = Redirects::Follow;
};

}  // namespace zyq::net
