// The HTTP client a command builds at its start, bundled with the base
// address of the update proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace zyq {

struct ApiClient {
  // Without any trailing "/"; empty when no proxy is configured.
  std::string base_url;
  std::optional<std::string> token;
  // 30 seconds for each whole request, 10 seconds to connect.
  net::HttpClient client;
};

// Never fails.
ApiClient new_api_client(std::string_view base, std::optional<std::string> token = std::nullopt);

}  // namespace zyq
