// The settings an HttpClient applies to every request it sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zyq::net {

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 64ull * 1024 * 1024;

struct ClientOptions {
  // From the start of the connection until the whole body is read, however
  // steadily data flows. None means no limit. A request's own limit replaces it.
  std::optional<std::chrono::milliseconds> total_timeout = std::chrono::seconds(30);
  // For establishing the connection (TCP and TLS). None leaves libcurl's own.
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(10);
  // A body kept in memory that grows past this fails the request rather than
  // being cut short. Streamed downloads are not capped. None means no cap.
  std::optional<std::uint64_t> max_body_bytes = kDefaultMaxBodyBytes;
  // Empty sends no User-Agent header.
  std::string user_agent;
  // The certificate authorities to trust, as a PEM file, in place of the
  // system's. Tests trust their own loopback authority this way; the program
  // leaves it unset.
  std::optional<std::string> ca_file;
};

}  // namespace zyq::net
