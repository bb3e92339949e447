#include "model/api_client.h"

#include <chrono>
#include <utility>

namespace zyq {

ApiClient new_api_client(std::string_view base, std::optional<std::string> token) {
  // Only "/" goes: the byte is ASCII, so it can never be the tail of a
  // multi-byte character, and whatever precedes it stays whole.
  while (base.ends_with('/')) base.remove_suffix(1);

  net::ClientOptions options;
  options.total_timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(10);
  return ApiClient{std::string(base), std::move(token), net::HttpClient(std::move(options))};
}

}  // namespace zyq
