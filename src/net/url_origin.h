// The origin of an address (its scheme, host and port), which decides where
// a request may be sent on to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::net {

struct UrlOrigin {
  // Lower case; the port is the scheme's default one when the address
  // names none.
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const UrlOrigin&) const = default;
};

// None when the address does not read as an absolute one.
std::optional<UrlOrigin> url_origin(std::string_view address);

// The absolute address that `reference` (a redirect's Location, absolute or
// relative) names when read against `base`; none when it does not read.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace zyq::net
