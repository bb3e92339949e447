/*
 * Looks up a header by name without regard to ASCII case and returns the first match's value, or
 * none when no header has that name.
 */
#include "net/http_response.h"

#include <algorithm>

#include "text/ascii_case.h"

namespace zyq::net {

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const auto same_name = [&](const auto& header) { return text::ascii_iequals(header.first, name); };
  const auto found = std::ranges::find_if(headers, same_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

}  // namespace zyq::net
