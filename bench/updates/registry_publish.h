// Publishing many packages to the benchmarks' local registry at once: the
// request `npm publish` sends, sent directly, many in flight.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_test_support.h"
#include "folder_tools/digests.h"
#include "net/http_client.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"

namespace zyq::bench {

// Keeps every npm that the benchmark starts on the registry's own cache and
// an empty user configuration, for as long as the value lives.
inline std::vector<std::unique_ptr<test::ScopedEnv>> npm_settings_for(const test::LocalNpmRegistry& registry) {
  std::vector<std::unique_ptr<test::ScopedEnv>> settings;
  for (const auto& [name, value] : registry.npm_client_settings()) {
    settings.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  return settings;
}

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

// The request `npm publish` sends for one version of a package: its manifest
// (with `dependencies`) and its tarball inline. The caller has started
// libsodium.
inline net::HttpRequest publish_request(const std::string& registry, const std::string& name, const std::string& version,
                                        const std::filesystem::path& scratch,
                                        const nlohmann::json& dependencies = nlohmann::json::object()) {
  nlohmann::json manifest = {{"name", name}, {"version", version}, {"description", "A benchmark package."}};
  std::string script;
  if (!dependencies.empty()) {
    manifest["dependencies"] = dependencies;
    for (const auto& [dependency, range] : dependencies.items()) script += "require('" + dependency + "');\n";
  }
  const std::string tarball = test::tar_gz({{"package/package.json", manifest.dump()},
                                            {"package/index.js", script + "module.exports = '" + name + "';\n"}});
  const std::string file = name + "-" + version + ".tgz";
  std::ofstream(scratch / file, std::ios::binary) << tarball;
  const std::string shasum = folder_tools::sha1_file(scratch / file).value_or("");
  nlohmann::json version_entry = manifest;
  version_entry["_id"] = name + "@" + version;
  version_entry["dist"] = {{"tarball", registry + "/" + name + "/-/" + file}, {"shasum", shasum}};
  const nlohmann::json body = {
      {"_id", name},
      {"name", name},
      {"dist-tags", {{"latest", version}}},
      {"versions", {{version, version_entry}}},
      {"_attachments",
       {{file, {{"content_type", "application/octet-stream"}, {"data", base64(tarball)}, {"length", tarball.size()}}}}}};
  return {.method = "PUT",
          .url = registry + "/" + name,
          .headers = {{"Content-Type", "application/json"}},
          .body = body.dump(),
          .timeout = std::chrono::seconds(60)};
}

// Sends a batch of publish requests, many at once; throws naming the first
// that the registry did not take.
inline void send_publishes(const std::vector<net::HttpRequest>& requests) {
  const net::HttpClient client;
  const auto results = client.send_all(requests, 16);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i] || results[i]->status != 201) {
      throw std::runtime_error("publishing " + requests[i].url + " failed" + (results[i] ? ": " + results[i]->body : ""));
    }
  }
}

// Publishes each of `versions` of every package, one version after the
// other, many packages at once.
inline void publish_all(const test::LocalNpmRegistry& registry, const std::vector<std::string>& names,
                        const std::vector<std::string>& versions, const std::filesystem::path& scratch) {
  for (const std::string& version : versions) {
    std::vector<net::HttpRequest> requests;
    for (const std::string& name : names) requests.push_back(publish_request(registry.url(), name, version, scratch));
    send_publishes(requests);
  }
}

}  // namespace zyq::bench
