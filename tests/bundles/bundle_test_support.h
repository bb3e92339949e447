// Bundles as the maker's web API sends them, and a loopback maker's API with
// npm registries under "/mirror" and "/registry", signed with a test key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog_test_support.h"
#include "net/http_client.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::test {

// {"id": ID, "name": "Bundle ID", "plugins": [{"pluginRef": P, "required": true}...]}
inline nlohmann::json bundle_object(const std::string& id, const std::vector<std::string>& plugins = {}) {
  nlohmann::json bundle = {{"id", id}, {"name", "Bundle " + id}};
  bundle["plugins"] = nlohmann::json::array();
  for (const std::string& plugin : plugins) bundle["plugins"].push_back({{"pluginRef", plugin}, {"required", true}});
  return bundle;
}

// `count` bundles named bundle-FIRST ... and `total` when given.
inline std::string index_page(int first, int count, std::optional<std::uint64_t> total = std::nullopt) {
  nlohmann::json page = nlohmann::json::object();
  page["bundles"] = nlohmann::json::array();
  for (int i = first; i < first + count; ++i) page["bundles"].push_back(bundle_object("bundle-" + std::to_string(i)));
  if (total) page["total"] = *total;
  return page.dump();
}

// A temporary home without any of the bundles' path variables, and the
// loopback maker's API.
struct BundleWorld {
  TempHome home;
  ScopedEnv no_cache_override{"ZYQ_BUNDLES_CACHE", std::nullopt};
  ScopedEnv no_preset_override{"ZYQ_PRESET_DIR", std::nullopt};
  ScopedEnv no_mcp_override{"ZYQ_MCP_PATH", std::nullopt};
  FakeHttpServer server;
  TestSigner signer;
  net::Endpoints endpoints = loopback_endpoints(server);
  net::HttpClient client;

  std::filesystem::path default_cache() const { return home.config_home() / "zyq-plugin-updater" / "bundles.json"; }
};

}  // namespace zyq::test
