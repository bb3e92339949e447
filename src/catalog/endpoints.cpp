/*
 * Builds the program's default addresses and pulls the host out of an address by stripping scheme,
 * path, user info and port in that order.
 */
#include "catalog/endpoints.h"

namespace zyq::catalog {
namespace {

std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

Endpoints default_endpoints() {
  Endpoints endpoints;
  endpoints.catalog_pages_url = std::string(kMakerCatalogPagesUrl);
  // Trailing slashes of the build's registry are dropped, so appended paths get a single '/'.
  endpoints.npm_registries = {std::string(kNpmMirrorRegistry), without_trailing_slashes(ZYQ_NPM_REGISTRY)};
  endpoints.downloads_base = std::string(kNpmDownloadsBase);
  endpoints.community_base = std::string(kCommunityListBase);
  return endpoints;
}

std::string url_host(std::string_view url) {
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    url.remove_prefix(scheme_end + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  // rfind keeps only what follows the last '@', so "u@x@host:1" becomes "host:1" and then "host".
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    // An IPv6 literal keeps its brackets; only a port after them goes.
    return std::string(url.substr(0, url.find(']') + 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

}  // namespace zyq::catalog
