// The page's start-up asks for the market list, then scans the installed
// plugins, whose catalog lookup follows the market's load. Whatever the
// catalog's servers do, each source gives up at its own limit, so the
// installed list is there within the sum of the sources' limits; the limits
// are shortened here, in proportion.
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

// The program's 20 s, shortened.
constexpr auto kLimit = 1s;
// Each source's limits summed: thirty pages, two registries' metadata and
// tarball, the community list, and the download counts; with a second for
// the rest.
constexpr auto kStartUpBudget = (30 + 2 * 2 + 1 + 1) * kLimit + 1s;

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

TEST(CatalogStartUp, TheInstalledListWaitsNoLongerThanTheSourcesLimits) {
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
      {"every page inside its own limit",
       [] {
         FakeReply late = test::json_reply(test::catalog_page(0, 200));
         late.delay = kLimit * 2 / 3;
         return late;
       }},
      {"the pages drip",
       [] {
         FakeReply drip = test::json_reply(test::catalog_page(0, 200));
         drip.trickle_bytes = 1;
         drip.trickle_pause = kLimit / 20;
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
      catalog.setup.limits = SourceLimits{.request = kLimit, .download_counts = kLimit};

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
