/*
 * Builds the program's service addresses: the built-in defaults, or those defaults with
 * environment overrides. read_override reads and checks each variable on its own.
 * endpoints_from_environment then checks the overrides together: any plain http override requires
 * every override to be loopback. It writes each override into its field, and allows loopback http
 * for tarballs only when every override is local and the registry is among them.
 */
#include "net/endpoints.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "net/url_origin.h"

namespace zyq::net {
namespace {

std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]"; }

struct Override {
  std::string_view variable;
  std::string value;  // without trailing slashes
  bool loopback = false;
  bool plain_http = false;
};

std::expected<std::optional<Override>, std::string> read_override(const EnvironmentLookup& lookup,
                                                                  std::string_view variable) {
  std::optional<std::string> value = lookup(variable);
  // An exported but empty variable counts as unset and keeps the default.
  if (!value || value->empty()) return std::nullopt;
  Override read{.variable = variable, .value = without_trailing_slashes(*value)};
  const auto scheme = net::url_scheme(read.value);
  read.plain_http = scheme == "http";
  // The scheme is read from the trimmed value; any scheme other than http or https, or none at
  // all, fails with the variable's name and the value as given.
  if (!read.plain_http && scheme != "https") {
    return std::unexpected(std::string(variable) + ": only http and https addresses are accepted: " + *value);
  }
  const std::string host = written_host(read.value);
  if (host.empty()) return std::unexpected(std::string(variable) + ": the address has no host: " + *value);
  read.loopback = is_loopback_host(host);
  // A single override may only use plain http for a loopback host; mixing it with other overrides
  // is checked later, across all of them.
  if (read.plain_http && !read.loopback) {
    return std::unexpected(std::string(variable) + ": plain http is accepted only for 127.0.0.1 and [::1]: " + *value);
  }
  return read;
}

}  // namespace

std::expected<Endpoints, std::string> endpoints_from_environment(const EnvironmentLookup& lookup) {
  Endpoints endpoints = default_endpoints();
  std::vector<Override> overrides;
  for (std::string_view variable :
       {"ZYQ_API_BASE", "ZYQ_NPM_REGISTRY_URL", "ZYQ_NPM_DOWNLOADS_BASE", "ZYQ_COMMUNITY_BASE",
        "ZYQ_GITHUB_API_BASE"}) {
    auto read = read_override(lookup, variable);
    // The first bad variable, in this list's order, ends the read, and the variables after it are
    // not looked at.
    if (!read) return std::unexpected(read.error());
    if (*read) overrides.push_back(std::move(**read));
  }
  // With no overrides the defaults come back unchanged, tarball_http included.
  if (overrides.empty()) return endpoints;

  // A local set-up is local throughout: plain http to this machine must not
  // sit beside a real host, where it would mix trusted and untrusted sources.
  const bool all_loopback = std::ranges::all_of(overrides, &Override::loopback);
  // The first plain http override is the one named in the error.
  const auto plain = std::ranges::find_if(overrides, &Override::plain_http);
  if (plain != overrides.end() && !all_loopback) {
    return std::unexpected(std::string(plain->variable) +
                           ": plain http to this machine needs every overridden address to be local too");
  }

  for (Override& item : overrides) {
    if (item.variable == "ZYQ_API_BASE") {
      endpoints.api_base = item.value;
      // The catalog address is rebuilt from the new API base, so overriding ZYQ_API_BASE moves
      // both.
      endpoints.catalog_pages_url = item.value + std::string(kMakerCatalogPagesPath);
    } else if (item.variable == "ZYQ_NPM_REGISTRY_URL") {
      // This replaces both default registries, so neither the mirror nor the public registry is
      // tried any more.
      endpoints.npm_registries = {item.value};
    } else if (item.variable == "ZYQ_GITHUB_API_BASE") {
      endpoints.github_api_base = item.value;
    } else if (item.variable == "ZYQ_NPM_DOWNLOADS_BASE") {
      endpoints.downloads_base = item.value;
    } else {
      // ZYQ_COMMUNITY_BASE, the only variable left in the list.
      endpoints.community_base = item.value;
    }
  }
  // Tarball addresses come from the registry's metadata: loopback http is
  // only let through when that registry is itself on this machine.
  const bool local_registry = std::ranges::any_of(
      overrides, [](const Override& item) { return item.variable == "ZYQ_NPM_REGISTRY_URL"; });
  if (all_loopback && local_registry) endpoints.tarball_http = LoopbackHttp::Allowed;
  return endpoints;
}

Endpoints default_endpoints() {
  Endpoints endpoints;
  endpoints.api_base = std::string(kMakerApiBase);
  endpoints.catalog_pages_url = std::string(kMakerApiBase) + std::string(kMakerCatalogPagesPath);
  endpoints.npm_registries = {std::string(kNpmMirrorRegistry), public_npm_registry()};
  endpoints.downloads_base = std::string(kNpmDownloadsBase);
  endpoints.community_base = std::string(kCommunityListBase);
  endpoints.github_api_base = std::string(kGitHubApiBase);
  return endpoints;
}

// An address in which url_host finds no host gives the empty text that read_override refuses.
std::string written_host(std::string_view url) { return url_host(url).value_or(""); }

std::string public_npm_registry() { return without_trailing_slashes(ZYQ_NPM_REGISTRY); }

}  // namespace zyq::net
