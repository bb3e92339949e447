// A 30-page signed catalog load from a loopback server, against the same 30
// page transfers without parsing, signature checks, conversion or the cache
// write. Two runs: over bare loopback, where the work on each page shows in
// full, and with every response delayed by 20 ms as a real network would,
// where the work on one page should hide behind the wait for the next.
// Prints the best time of each and their ratio; the goal, at most 1.1, is
// the delayed run's. Over bare loopback a page arrives faster than its
// signature can be checked and it can be read, and the ratio shows that work
// per page rather than anything a user would wait for.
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

using namespace std::chrono_literals;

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

struct Timing {
  double bare = 1e100;
  double load = 1e100;
  std::size_t bytes_per_load = 0;
};

// Serves the signed pages, each response held back by `delay`, and times
// both kinds of round against it.
Timing measure(const std::vector<zyq::test::FakeReply>& signed_pages, const zyq::test::TestSigner& signer,
               std::chrono::milliseconds delay, int rounds) {
  zyq::test::FakeHttpServer server;
  server.route("GET", "/api/plugins", [&signed_pages, delay](const zyq::test::RecordedRequest& request) {
    const auto at = request.query.rfind("page=");
    zyq::test::FakeReply reply = signed_pages.at(static_cast<std::size_t>(std::stoi(request.query.substr(at + 5)) - 1));
    reply.delay = delay;
    return reply;
  });

  const zyq::catalog::CatalogSetup setup{zyq::test::loopback_endpoints(server), signer.verifier(),
                                         zyq::catalog::steady_now};
  const zyq::net::HttpClient client;

  Timing timing;
  const auto bare_round = [&] {
    std::size_t bytes = 0;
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
    timing.bytes_per_load = bytes;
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
  for (int round = 0; round < rounds; ++round) {
    timing.bare = std::min(timing.bare, seconds(bare_round));
    timing.load = std::min(timing.load, seconds(load_round));
  }
  return timing;
}

void report(const char* title, const Timing& timing, const char* goal) {
  std::printf("%s\n", title);
  std::printf("  bare transfers: %.2f ms\n", timing.bare * 1e3);
  std::printf("  catalog load:   %.2f ms (%.2f ms more per page)\n", timing.load * 1e3,
              (timing.load - timing.bare) * 1e3 / kPages);
  std::printf("  ratio load/bare: %.3f%s\n", timing.load / timing.bare, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const zyq::test::TempHome home;
  const zyq::test::DirectConnections direct;
  const zyq::test::TestSigner signer;

  std::vector<zyq::test::FakeReply> pages;
  for (int page = 1; page <= kPages; ++page) pages.push_back(zyq::test::signed_reply(signer, make_page(page)));

  const Timing bare = measure(pages, signer, 0ms, rounds);
  const Timing delayed = measure(pages, signer, 20ms, std::max(1, rounds / 2));

  std::printf("pages: %d of %d items, %.1f MB per load\n", kPages, kPageSize, bare.bytes_per_load / 1e6);
  report("bare loopback:", bare, "");
  report("each response delayed by 20 ms:", delayed, " (goal <= 1.1)");
  return 0;
}
