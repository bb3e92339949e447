// A 30-page signed catalog load from a loopback server, against the same 30
// page transfers without parsing, signature checks, conversion or the cache
// write. Prints the best time of each and their ratio (goal: at most 1.2).
//
//   catalog_load_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/catalog_load.h"
#include "catalog/catalog_test_support.h"
#include "catalog/website_pages.h"
#include "support/direct_connections.h"
#include "support/temp_home.h"

namespace {

constexpr int kPages = zyq::catalog::kMaxCatalogPages;
constexpr int kPageSize = zyq::catalog::kCatalogPageSize;

// A page much like the maker's: every key present, Chinese and English text,
// a download count already there (so no count queries run).
std::string make_page(int page) {
  std::string out = "{\"total\":" + std::to_string(kPages * kPageSize) + ",\"plugins\":[";
  for (int i = 0; i < kPageSize; ++i) {
    const int n = page * kPageSize + i;
    const std::string id = "zyq-plugin-" + std::to_string(n);
    if (i > 0) out += ',';
    out += "{\"id\":\"" + id + "\",\"name\":\"Plugin " + std::to_string(n) +
           "\",\"category\":\"tools\",\"stars\":" + std::to_string(n % 5000) +
           ",\"github_url\":\"https://example.invalid/zyq/" + id + "\",\"description\":\"一个用于整理笔记的插件，第" +
           std::to_string(n) + "号\",\"github_description\":\"A plugin that helps with task number " +
           std::to_string(n) + ".\",\"downloads\":" + std::to_string(1 + n) + ",\"npm\":\"@zyq/" + id +
           "\",\"topics\":[\"zyq\",\"plugin\",\"notes\"]}";
  }
  out += "]}";
  return out;
}

template <class F>
double seconds(F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const zyq::test::TempHome home;
  const zyq::test::DirectConnections direct;
  zyq::test::FakeHttpServer server;
  const zyq::test::TestSigner signer;

  std::vector<zyq::test::FakeReply> pages;
  for (int page = 1; page <= kPages; ++page) pages.push_back(zyq::test::signed_reply(signer, make_page(page)));
  server.route("GET", "/api/plugins", [&pages](const zyq::test::RecordedRequest& request) {
    const auto at = request.query.rfind("page=");
    return pages.at(static_cast<std::size_t>(std::stoi(request.query.substr(at + 5)) - 1));
  });

  const zyq::catalog::CatalogSetup setup{zyq::test::loopback_endpoints(server), signer.verifier(),
                                         zyq::catalog::steady_now};
  const zyq::net::HttpClient client;

  std::size_t bytes = 0;
  const auto bare_round = [&] {
    for (int page = 1; page <= kPages; ++page) {
      zyq::net::HttpRequest request;
      request.url = zyq::catalog::catalog_page_url(setup.endpoints.catalog_pages_url, page);
      auto reply = client.send(request);
      if (!reply || reply->status != 200) {
        std::fprintf(stderr, "a bare transfer failed\n");
        std::exit(1);
      }
      bytes += reply->body.size();
    }
  };
  const auto load_round = [&] {
    auto loaded = zyq::catalog::load_catalog(client, setup);
    if (!loaded || loaded->entries.size() != kPages * kPageSize || loaded->sig_valid != true) {
      std::fprintf(stderr, "the catalog load failed\n");
      std::exit(1);
    }
  };

  // One warm-up of each, then the rounds alternate so that both see the same
  // state of the machine; the best of each counts.
  bare_round();
  load_round();
  bytes = 0;
  double bare = 1e100;
  double load = 1e100;
  for (int round = 0; round < rounds; ++round) {
    bare = std::min(bare, seconds(bare_round));
    load = std::min(load, seconds(load_round));
  }

  std::printf("pages: %d of %d items, %.1f MB per load\n", kPages, kPageSize, bytes / rounds / 1e6);
  std::printf("bare transfers: %.2f ms\n", bare * 1e3);
  std::printf("catalog load:   %.2f ms\n", load * 1e3);
  std::printf("ratio load/bare: %.2f (goal <= 1.2)\n", load / bare);
  return 0;
}
