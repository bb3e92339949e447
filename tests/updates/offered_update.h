// The maker's service as runs of the real program through invoke-command
// see it in kill tests: one plugin update offered with its archive's digest,
// a compatible answer, and every endpoint of the program pointed at the
// fake server through the environment.
#pragma once

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_test_support.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace zyq::updates_test {

inline std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// Offers `archive` (served by `download`) as version `version` of plugin
// `id` at `path` (a query after it is part of the address offered), and
// answers that it is compatible.
inline void offer_update(test::FakeHttpServer& server, const std::string& id, const std::string& version,
                         const std::string& path, const std::string& archive, test::FakeReply download) {
  server.route("GET", path.substr(0, path.find('?')), std::move(download));
  server.route("POST", "/api/updater/batch-check",
               test::json_reply(nlohmann::json{{"results",
                                                {{{"id", id},
                                                  {"latest", version},
                                                  {"tarball", server.base_url() + path},
                                                  {"sha", sha1_hex(archive)},
                                                  {"update_available", true}}}}}
                                    .dump()));
  server.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
}

// Every address the program takes from the environment, on `server`, for
// as long as the values live.
inline std::vector<std::unique_ptr<test::ScopedEnv>> endpoints_at(const test::FakeHttpServer& server) {
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"ZYQ_API_BASE", server.base_url()},
           {"ZYQ_NPM_REGISTRY_URL", server.base_url() + "/registry"},
           {"ZYQ_NPM_DOWNLOADS_BASE", server.base_url()},
           {"ZYQ_COMMUNITY_BASE", server.base_url() + "/community"},
           {"ZYQ_GITHUB_API_BASE", server.base_url() + "/github"}}) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  return env;
}

}  // namespace zyq::updates_test
