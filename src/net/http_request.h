// One HTTP request as a caller describes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyq::net {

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
};

}  // namespace zyq::net
