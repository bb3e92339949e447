// Every fixed address the program talks to, in one place.
//
// The program uses default_endpoints(); tests point each address at a loopback
// server through their own Endpoints value instead of editing the constants.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace zyq::net {

// The maker's web API; the catalog pages, the batch update and compatibility
// checks, the program's own update manifest and its release live under it.
inline constexpr std::string_view kMakerApiBase = "https://zyq.quillora.ai";
// The first page of the maker's catalog without its page number, under the API base.
inline constexpr std::string_view kMakerCatalogPagesPath = "/api/plugins?fields=full&page_size=200";
// A public npm mirror whose registry lives under "/npm" of its host.
inline constexpr std::string_view kNpmMirrorRegistry = "https://mirrors.cloud.tencent.com/npm";
// npm's download-count service.
inline constexpr std::string_view kNpmDownloadsBase = "https://api.npmjs.org";
// The community plugin list is "/plugins.json" on this host.
inline constexpr std::string_view kCommunityListBase = "https://quillora-zyq.github.io";

// GitHub's REST API, for the single-plugin check without a proxy.
inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";

// The catalog's npm package.
inline constexpr std::string_view kCatalogPackageName = "zyq-plugin-catalog";

enum class LoopbackHttp { Refused, Allowed };

struct Endpoints {
  // The maker's web API, without a trailing "/" ("/api/updater/latest",
  // "/api/updater/batch-check" and "/api/compat/check" are appended). Left
  // empty, nothing that needs it can reach any host.
  std::string api_base;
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
  // Without a trailing "/"; "/repos/OWNER/NAME/releases/latest" is appended.
  std::string github_api_base;
};

// The program's own addresses: the npm mirror first, then npm's default
// registry as learned by the build.
Endpoints default_endpoints();

// Reads one environment variable; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// default_endpoints() with the overrides that end-to-end runs of the real
// program use to reach local servers: ZYQ_API_BASE (the maker's web API, the
// part before "/api/plugins" and "/api/updater/latest", also the base of the
// update and compatibility checks), ZYQ_GITHUB_API_BASE (GitHub's REST API),
// ZYQ_NPM_REGISTRY_URL (then the only registry
// tried), ZYQ_NPM_DOWNLOADS_BASE and ZYQ_COMMUNITY_BASE. An empty variable
// counts as unset. Each override must be an https address, or an http
// address of 127.0.0.1 or [::1] provided every override points there; when
// every override is local and the registry is among them, its tarballs may
// come over loopback http too. Anything else fails with a text that names the
// variable. The verifying key is not an endpoint: nothing here, nor any other
// variable, changes it.
std::expected<Endpoints, std::string> endpoints_from_environment(
    const EnvironmentLookup& lookup = platform::process_environment);

// The host of an address as written in it, without scheme, user or port:
// "zyq.quillora.ai" for the catalog pages. Empty when there is none.
std::string written_host(std::string_view url);

// The public npm registry as learned by the build, without a trailing "/".
std::string public_npm_registry();

}  // namespace zyq::net
