// Every fixed address the catalog talks to, in one place.
//
// The program uses default_endpoints(); tests point each address at a loopback
// server through their own Endpoints value instead of editing the constants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zyq::catalog {

// The first page of the maker's catalog without its page number.
inline constexpr std::string_view kMakerCatalogPagesUrl = "https://zyq.quillora.ai/api/plugins?fields=full&page_size=200";
// A public npm mirror whose registry lives under "/npm" of its host.
inline constexpr std::string_view kNpmMirrorRegistry = "https://mirrors.cloud.tencent.com/npm";
// npm's download-count service.
inline constexpr std::string_view kNpmDownloadsBase = "https://api.npmjs.org";
// The community plugin list is "/plugins.json" on this host.
inline constexpr std::string_view kCommunityListBase = "https://quillora-zyq.github.io";

// The catalog's npm package.
inline constexpr std::string_view kCatalogPackageName = "zyq-plugin-catalog";

enum class LoopbackHttp { Refused, Allowed };

struct Endpoints {
  // The page number is appended as "&page=N" (or "?page=N" without a query).
  std::string catalog_pages_url;
  // Tried in this order; base addresses without a trailing "/".
  std::vector<std::string> npm_registries;
  // Without a trailing "/"; "/downloads/point/last-month/NAME" is appended.
  std::string downloads_base;
  // Without a trailing "/"; "/plugins.json" is appended.
  std::string community_base;
  // Tarball addresses come from registry metadata, that is from outside. They
  // are fetched over https only; tests that serve them from a loopback http
  // registry allow http to 127.0.0.1, ::1 and localhost, and nothing else.
  LoopbackHttp tarball_http = LoopbackHttp::Refused;
};

// The program's own addresses: the npm mirror first, then npm's default
// registry as learned by the build.
Endpoints default_endpoints();

// The host of an address as written in it, without scheme, user or port:
// "zyq.quillora.ai" for the catalog pages. Empty when there is none.
std::string url_host(std::string_view url);

}  // namespace zyq::catalog
