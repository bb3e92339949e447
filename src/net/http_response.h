// The final response to a request, after any redirects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::net {

// Header names keep the case the server sent; values are kept as raw bytes
// without surrounding blanks.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name`, compared without regard to
// ASCII letter case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpResponse {
  long status = 0;
  // The reason phrase of the status line as the server sent it; empty over
  // HTTP/2, which has none.
  std::string reason;
  // Only the final response's headers: those of redirects are dropped.
  HttpHeaders headers;
  // Empty when the body was streamed to a callback or not read.
  std::string body;
  // The address of the final response, after redirects.
  std::string effective_url;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// Whether the status says the request succeeded: 200 to 299.
bool is_success(long status);

}  // namespace zyq::net
