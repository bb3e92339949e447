// The catalog addresses the program and invoke-command take from the
// environment for runs against local servers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/endpoints.h"

namespace zyq::catalog {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// Turns a map into the EnvironmentLookup the loader expects: a name that is absent gives nullopt,
// and a name that is present gives its text, even when that text is empty.
EnvironmentLookup lookup_in(const Environment& environment) {
  // The lambda captures the map by reference, so the returned lookup is only usable while that map
  // exists; each call here uses it within the same statement.
  return [&environment](std::string_view name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// An unset variable and a variable set to the empty string both leave every address at the
// program's default.
TEST(EndpointOverrides, WithoutVariablesTheProgramsOwnAddressesStand) {
  const Environment none;
  // Empty values are treated as unset rather than rejected as addresses with no host.
  const Environment empty = {{"ZYQ_API_BASE", ""}, {"ZYQ_NPM_REGISTRY_URL", ""}};
  // The same checks run once against an empty environment and once against blank values.
  for (const Environment* environment : {&none, &empty}) {
    const auto endpoints = endpoints_from_environment(lookup_in(*environment));
    ASSERT_TRUE(endpoints) << endpoints.error();
    const Endpoints defaults = default_endpoints();
    EXPECT_EQ(endpoints->api_base, defaults.api_base);
    EXPECT_EQ(endpoints->catalog_pages_url, defaults.catalog_pages_url);
    EXPECT_EQ(endpoints->npm_registries, defaults.npm_registries);
    EXPECT_EQ(endpoints->downloads_base, defaults.downloads_base);
    EXPECT_EQ(endpoints->community_base, defaults.community_base);
    // With no override at all, plain http for package tarballs stays refused.
    EXPECT_EQ(endpoints->tarball_http, LoopbackHttp::Refused);
  }
}

// When every variable names a loopback address, each one replaces its default.
TEST(EndpointOverrides, ALocalSetUpReplacesEveryAddress) {
  const Environment environment = {
      {"ZYQ_API_BASE", "http://127.0.0.1:8001/"},
      {"ZYQ_NPM_REGISTRY_URL", "http://[::1]:8002/registry/"},
      {"ZYQ_NPM_DOWNLOADS_BASE", "HTTP://127.0.0.1:8003"},
      {"ZYQ_COMMUNITY_BASE", "https://127.0.0.1:8004/community"},
      {"ZYQ_GITHUB_API_BASE", "http://127.0.0.1:8005/github/"},
  };
  const auto endpoints = endpoints_from_environment(lookup_in(environment));
  ASSERT_TRUE(endpoints) << endpoints.error();
  // The trailing slash given in the variable is dropped from the stored base.
  EXPECT_EQ(endpoints->api_base, "http://127.0.0.1:8001");
  // The page URL is the API base followed by the fixed path and query, so it follows an API
  // override without its own variable.
  EXPECT_EQ(endpoints->catalog_pages_url, "http://127.0.0.1:8001/api/plugins?fields=full&page_size=200");
  EXPECT_EQ(endpoints->api_base, "http://127.0.0.1:8001");
  EXPECT_EQ(endpoints->github_api_base, "http://127.0.0.1:8005/github");
  // The single registry override becomes a one-element list that replaces the default list, and it
  // keeps its path without the trailing slash.
  EXPECT_EQ(endpoints->npm_registries, std::vector<std::string>{"http://[::1]:8002/registry"});
  // A scheme written in upper case is accepted and kept exactly as written.
  EXPECT_EQ(endpoints->downloads_base, "HTTP://127.0.0.1:8003");
  EXPECT_EQ(endpoints->community_base, "https://127.0.0.1:8004/community");
  // Plain http for tarballs is allowed here only because the registry and every other overridden
  // address are local.
  EXPECT_EQ(endpoints->tarball_http, LoopbackHttp::Allowed);
}

// https overrides may point anywhere, but they never switch on plain http for tarballs.
TEST(EndpointOverrides, HttpsHostsMayReplaceSingleAddressesWithoutLoosening) {
  const Environment environment = {{"ZYQ_API_BASE", "https://api.example.test"},
                                   {"ZYQ_NPM_REGISTRY_URL", "https://registry.example.test"}};
  const auto endpoints = endpoints_from_environment(lookup_in(environment));
  ASSERT_TRUE(endpoints) << endpoints.error();
  EXPECT_EQ(endpoints->api_base, "https://api.example.test");
  EXPECT_EQ(endpoints->catalog_pages_url, "https://api.example.test/api/plugins?fields=full&page_size=200");
  EXPECT_EQ(endpoints->npm_registries, std::vector<std::string>{"https://registry.example.test"});
  // A variable that is not set keeps its default even when others are overridden.
  EXPECT_EQ(endpoints->downloads_base, default_endpoints().downloads_base);
  EXPECT_EQ(endpoints->tarball_http, LoopbackHttp::Refused);

  // Local addresses, but the registry is the real one: its tarballs keep to https.
  const Environment local_api = {{"ZYQ_API_BASE", "http://127.0.0.1:8001"}};
  const auto partly_local = endpoints_from_environment(lookup_in(local_api));
  ASSERT_TRUE(partly_local) << partly_local.error();
  EXPECT_EQ(partly_local->tarball_http, LoopbackHttp::Refused);
}

// Each error begins with the name of the variable that failed, then the reason, then the rejected
// value. Only literal loopback addresses pass over http: a host name such as localhost fails, and
// so does a name that merely begins with the loopback digits. A plain-http local address also
// fails when any other override is not local.
TEST(EndpointOverrides, UnsafeAddressesAreRefusedByName) {
  const struct {
    Environment environment;
    std::string error;
  } cases[] = {
      {{{"ZYQ_API_BASE", "http://api.example.test"}},
       "ZYQ_API_BASE: plain http is accepted only for 127.0.0.1 and [::1]: http://api.example.test"},
      {{{"ZYQ_COMMUNITY_BASE", "http://localhost:8000"}},
       "ZYQ_COMMUNITY_BASE: plain http is accepted only for 127.0.0.1 and [::1]: http://localhost:8000"},
      {{{"ZYQ_NPM_DOWNLOADS_BASE", "http://127.0.0.1.example.test"}},
       "ZYQ_NPM_DOWNLOADS_BASE: plain http is accepted only for 127.0.0.1 and [::1]: http://127.0.0.1.example.test"},
      {{{"ZYQ_NPM_REGISTRY_URL", "file:///etc/passwd"}},
       "ZYQ_NPM_REGISTRY_URL: only http and https addresses are accepted: file:///etc/passwd"},
      {{{"ZYQ_API_BASE", "https://:8443/api"}}, "ZYQ_API_BASE: the address has no host: https://:8443/api"},
      {{{"ZYQ_API_BASE", "http://127.0.0.1:8001"}, {"ZYQ_COMMUNITY_BASE", "https://community.example.test"}},
       "ZYQ_API_BASE: plain http to this machine needs every overridden address to be local too"},
  };
  // Each case is a separate environment, so only its own variables are seen.
  for (const auto& c : cases) {
    const auto endpoints = endpoints_from_environment(lookup_in(c.environment));
    // The expected text is streamed as the failure message so that a failing case can be
    // identified.
    ASSERT_FALSE(endpoints) << c.error;
    EXPECT_EQ(endpoints.error(), c.error);
  }
}

}  // namespace
}  // namespace zyq::catalog
