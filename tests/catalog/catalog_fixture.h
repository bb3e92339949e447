// A catalog load against one loopback server that plays every source, with
// the disk cache in a temporary home.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_setup.h"
#include "catalog/catalog_test_support.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/temp_home.h"

namespace zyq::test {

inline constexpr std::string_view kCachePath = "home/.config/zyq-plugin-updater/catalog.json";

// Members are public so that table cases can arrange the server through it.
class CatalogFixture : public ::testing::Test {
 public:
  catalog::CatalogSetup setup() const {
    return catalog::CatalogSetup{loopback_endpoints(server_), signer_.verifier(), catalog::steady_now};
  }

  // Answers the catalog pages by page number.
  void serve_pages(std::function<FakeReply(int page)> reply) {
    server_.route("GET", "/api/plugins", [reply = std::move(reply)](const RecordedRequest& request) {
      const auto at = request.query.rfind("page=");
      return reply(std::stoi(request.query.substr(at + 5)));
    });
  }

  // The query of every page request, in order.
  std::vector<std::string> page_queries() const {
    std::vector<std::string> queries;
    for (const RecordedRequest& request : server_.requests()) {
      if (request.path == "/api/plugins") queries.push_back(request.query);
    }
    return queries;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const RecordedRequest& request : server_.requests()) all.push_back(request.path);
    return all;
  }

  void serve_package(const std::string& registry, const std::string& version_json, const std::string& tarball) {
    const std::string tarball_path = "/" + registry + "/zyq-plugin-catalog/-/zyq-plugin-catalog.tgz";
    server_.route("GET", "/" + registry + "/zyq-plugin-catalog/latest",
                  json_reply(R"({"name":"zyq-plugin-catalog","version":)" + version_json +
                             R"(,"dist":{"tarball":")" + server_.base_url() + tarball_path + R"("}})"));
    server_.route("GET", tarball_path, FakeReply{.status = 200, .body = tarball});
  }

  TempHome home_;
  DirectConnections direct_;
  FakeHttpServer server_;
  TestSigner signer_;
  net::HttpClient client_;
};

}  // namespace zyq::test
