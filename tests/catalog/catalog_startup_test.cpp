// The page's start-up asks for the market list, then scans the installed
// plugins, whose catalog lookup follows the market's load. Whatever the
// catalog's servers do, with the program's own time limits, the installed
// list must be there within 30 seconds.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog_test_support.h"
#include "catalog/market_listing.h"
#include "model/api_client.h"
#include "support/direct_connections.h"
#include "support/temp_home.h"

namespace zyq::catalog {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

constexpr auto kStartUpBudget = 30s;

FakeReply never_answers() {
  FakeReply silent = test::json_reply("{}");
  silent.delay = 120s;
  return silent;
}

// Every source of the catalog on one server; the pages as `page` says, every
// other source silent.
struct HostileServer {
  explicit HostileServer(std::function<FakeReply()> page) {
    server.route("GET", "/api/plugins", [page = std::move(page)](const test::RecordedRequest&) { return page(); });
    for (const char* registry : {"/mirror", "/registry"}) {
      server.route("GET", std::string(registry) + "/zyq-plugin-catalog/latest", never_answers());
    }
    server.route("GET", "/community/plugins.json", never_answers());
  }
  test::FakeHttpServer server;
};

TEST(CatalogStartUp, TheInstalledListIsNeverHeldUpPast30Seconds) {
  const test::TempHome home;
  const test::DirectConnections direct;
  const test::TestSigner signer;
  struct Case {
    std::string name;
    std::function<FakeReply()> page;
    std::function<void(test::FakeHttpServer&)> more = [](test::FakeHttpServer&) {};
  };
  const std::vector<Case> cases = {
      {"nothing answers", never_answers},
      {"every page just inside its own limit",
       [] {
         FakeReply late = test::json_reply(test::catalog_page(0, 200));
         late.delay = 19s;
         return late;
       }},
      {"the pages drip",
       [] {
         FakeReply drip = test::json_reply(test::catalog_page(0, 200));
         drip.trickle_bytes = 1;
         drip.trickle_pause = 1s;
         return drip;
       }},
      {"the download counts never answer",
       [&signer] {
         return test::signed_reply(signer, R"({"total":1,"plugins":[{"id":"counted","downloads":0}]})");
       },
       [](test::FakeHttpServer& server) {
         server.route("GET", "/downloads/point/last-month/counted", never_answers());
       }},
  };

  // The cases run side by side: each one takes up to the whole budget.
  std::vector<std::chrono::steady_clock::duration> took(cases.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] {
      HostileServer hostile(cases[i].page);
      cases[i].more(hostile.server);
      CatalogService catalog;
      catalog.setup.endpoints = test::loopback_endpoints(hostile.server);
      catalog.setup.verifier = signer.verifier();

      const auto start = std::chrono::steady_clock::now();
      list_catalog_plugins(catalog, "");
      const ApiClient api = new_api_client("");
      refresh_catalog_lookup(catalog, api.client);
      took[i] = std::chrono::steady_clock::now() - start;
    });
  }
  testing::internal::CaptureStderr();
  for (std::thread& run : runs) run.join();
  testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_LT(took[i], kStartUpBudget) << cases[i].name << ": "
                                       << std::chrono::duration<double>(took[i]).count() << " s";
  }
}

}  // namespace
}  // namespace zyq::catalog
