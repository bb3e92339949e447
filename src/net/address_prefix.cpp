/*
 * Checks whether a text begins with a lower-case http or https scheme, and whether an address
 * equals a base or goes on from it only at a path, query or fragment.
 */
#include "net/address_prefix.h"

namespace zyq::net {

bool starts_with_http_scheme(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

bool is_under_address(std::string_view address, std::string_view base) {
  if (!address.starts_with(base)) return false;
  const std::string_view rest = address.substr(base.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zyq::net
