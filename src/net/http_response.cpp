#include "net/http_response.h"

#include <algorithm>

namespace zyq::net {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const auto same_name = [&](const auto& header) {
    return std::ranges::equal(header.first, name, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  };
  const auto found = std::ranges::find_if(headers, same_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace zyq::net
