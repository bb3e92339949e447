// Addresses as the HTTP client reads them: their scheme, host and origin,
// which decide whether and where a request may be sent. A check on an
// address that the client will fetch reads it here, the way libcurl reads it
// when it connects, so that the check and the connection cannot disagree
// about the host.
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

// The scheme before the "://" that starts an absolute address, in lower
// case; none when the address starts with no scheme, as "127.0.0.1:80/x" or
// "a/b?next=http://c" do.
std::optional<std::string> url_scheme(std::string_view address);

// The host as the address writes it, letter case kept and without user or
// port: "Example.test" of "https://u:p@Example.test:8443/x", "[::1]" of
// "http://[::1]:80". None when the address does not read or has no host.
std::optional<std::string> url_host(std::string_view address);

// The absolute address that `reference` (a redirect's Location, absolute or
// relative) names when read against `base`; none when it does not read.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace zyq::net
