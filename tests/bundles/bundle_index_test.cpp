/*
 * Runs list_bundles and fetch_bundle_index against a fake server whose /api/bundles route is
 * scripted per page number. The tests cover when paging stops, how a failed or empty index falls
 * back to the saved cache, and how signatures decide both the marking of listed bundles and
 * whether the cache is replaced. list never fails: it gives the fresh index, the cache or an empty
 * list. fetch_bundle_index reports the failure itself. Cache trust, verified or unverified with
 * its mark file, is seeded through save_bundles_cache.
 */
#include "bundles/bundle_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bundles/bundle_cache.h"
#include "bundles/bundle_test_support.h"

namespace zyq::bundles {
namespace {

using PageScript = std::function<test::FakeReply(int page)>;

// Each request must ask for pages of 200 with exactly this query prefix. The page number after it
// is handed to the script.
int page_of(const test::RecordedRequest& request) {
  const std::string prefix = "page_size=200&page=";
  EXPECT_TRUE(request.query.starts_with(prefix)) << request.query;
  return std::stoi(request.query.substr(prefix.size()));
}

class BundleIndexListing : public ::testing::Test {
 protected:
  // Replaces the route. The script receives the page number parsed from each request.
  void serve(PageScript script) {
    world.server.route("GET", "/api/bundles",
                       [script = std::move(script)](const test::RecordedRequest& r) { return script(page_of(r)); });
  }

  // The listing never reports an error, so the failing cases below are seen only through what it
  // falls back to.
  std::vector<FetchedBundle> list() { return list_bundles(world.client, world.endpoints, world.signer.verifier()); }

  std::size_t requests() const { return world.server.requests().size(); }

  static std::vector<std::string> ids(const std::vector<FetchedBundle>& listed) {
    std::vector<std::string> out;
    for (const FetchedBundle& b : listed) out.push_back(b.bundle.id);
    return out;
  }

  // A cache of one bundle, "cached-1".
  void seed_cache() {
    BundleDef cached;
    cached.id = "cached-1";
    save_bundles_cache({cached});
  }

  // The raw cache file text, compared before and after to show the cache was left untouched.
  std::string cache_text() const { return world.home.read("home/.config/zyq-plugin-updater/bundles.json"); }

  test::FakeReply signed_page(const std::string& body) const { return test::signed_reply(world.signer, body); }

  test::BundleWorld world;
};

TEST_F(BundleIndexListing, PagesUntilAnEmptyPageTheTotalOrTheTenthPage) {
  const struct {
    std::string name;
    PageScript script;
    std::size_t bundles;
    std::size_t requests;
  } cases[] = {
      {"total 450 in pages of 200",
       [](int page) { return test::json_reply(test::index_page(page * 1000, page == 3 ? 50 : 200, 450)); }, 450, 3},
      {"page size ignored, total 5000",
       [](int page) { return test::json_reply(test::index_page(page * 1000, 100, 5000)); }, 1000, 10},
      {"no total: the first page only", [](int page) { return test::json_reply(test::index_page(page * 1000, 7)); },
       7, 1},
      {"total 0: the first page only",
       [](int page) { return test::json_reply(test::index_page(page * 1000, 3, 0)); }, 3, 1},
      {"an empty page ends it",
       [](int page) { return test::json_reply(test::index_page(page * 1000, page == 1 ? 200 : 0, 900)); }, 200, 2},
      {"duplicates are kept", [](int) { return test::json_reply(test::index_page(1, 2, 4)); }, 4, 2},
  };
  for (const auto& c : cases) {
    // The server's request log grows across cases, so only this case's requests are counted.
    const std::size_t before = requests();
    serve(c.script);
    const auto listed = list();
    EXPECT_EQ(listed.size(), c.bundles) << c.name;
    EXPECT_EQ(requests() - before, c.requests) << c.name;
    // Every page came unsigned: the reply marks each bundle.
    for (const auto& b : listed) EXPECT_EQ(b.signature, BundleSignature::Unsigned) << c.name;
  }
}

TEST_F(BundleIndexListing, AFailedPageFallsBackToTheCacheNotToThePagesSoFar) {
  const struct {
    std::string name;
    test::FakeReply second_page;
  } cases[] = {
      {"status 500", test::json_reply("{}", 500)},
      {"not an index", test::json_reply(R"({"bundles":{}})")},
      {"trailing data", test::json_reply(test::index_page(10, 1, 3) + "x")},
      {"negative total", test::json_reply(R"({"bundles":[],"total":-1})")},
      {"cut short", [] {
         test::FakeReply cut = test::json_reply(test::index_page(10, 1, 3));
         // The body is cut off after its first 5 bytes, so the reply is incomplete.
         cut.cut_after = 5;
         return cut;
       }()},
  };
  for (const auto& c : cases) {
    // Page 1 succeeds and page 2 fails in the way the case names. The listing must give the seeded
    // cache, not the two bundles already read, and must not rewrite the cache.
    seed_cache();
    const std::string before = cache_text();
    serve([&](int page) { return page == 1 ? test::json_reply(test::index_page(1, 2, 3)) : c.second_page; });
    EXPECT_EQ(ids(list()), std::vector<std::string>{"cached-1"}) << c.name;
    EXPECT_EQ(cache_text(), before) << c.name;
  }
}

// Nothing answers here and no cache exists, so the listing is empty rather than an error.
TEST_F(BundleIndexListing, NoCacheAndNoAnswerIsAnEmptyList) {
  world.endpoints.api_base = "http://127.0.0.1:9";
  EXPECT_TRUE(list().empty());
}

TEST_F(BundleIndexListing, AnEmptyIndexRepliesTheCacheAndLeavesItAlone) {
  seed_cache();
  const std::string before = cache_text();
  // A signed, valid index with no bundles does not empty the cache; the cache is listed instead.
  serve([&](int) { return signed_page(R"({"bundles":[],"total":0})"); });
  EXPECT_EQ(ids(list()), std::vector<std::string>{"cached-1"});
  EXPECT_EQ(cache_text(), before);
}

TEST_F(BundleIndexListing, OnlyAFullyVerifiedIndexReplacesTheCache) {
  seed_cache();
  // Two signed pages of two bundles each (total 4) give bundle-10, 11, 20, 21. All are Verified,
  // and they replace the seeded cache.
  serve([&](int page) { return signed_page(test::index_page(page * 10, 2, 4)); });
  const auto listed = list();
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"bundle-10", "bundle-11", "bundle-20", "bundle-21"}));
  for (const auto& b : listed) EXPECT_EQ(b.signature, BundleSignature::Verified);
  ASSERT_TRUE(find_cached_bundle("bundle-21").has_value());
  EXPECT_FALSE(find_cached_bundle("cached-1").has_value());

  // Unsigned pages are listed, marked, and the cache keeps the verified index.
  const std::string verified = cache_text();
  // An unsigned page with no total, so only one request is made.
  serve([&](int) { return test::json_reply(test::index_page(50, 1)); });
  const auto unsigned_listing = list();
  ASSERT_EQ(ids(unsigned_listing), std::vector<std::string>{"bundle-50"});
  EXPECT_EQ(unsigned_listing[0].signature, BundleSignature::Unsigned);
  EXPECT_EQ(cache_text(), verified);
}

// Every index that brings bundles is kept, marked, so that the listing has a
// fallback while the maker does not sign; only a verified cache says the
// maker signs, and an unsigned index never replaces it.
TEST_F(BundleIndexListing, EveryIndexIsCachedMarkedAndOnlyAVerifiedCacheStays) {
  using catalog::CacheTrust;
  const struct {
    std::string name;
    std::optional<CacheTrust> before;
    bool index_signed;
    std::string cached_id;
    BundleSignature listed_from_cache;
    IndexSigning index_signing;
  } cases[] = {
      {"unsigned, no cache before", std::nullopt, false, "bundle-10", BundleSignature::Unsigned, IndexSigning::NotSeen},
      {"unsigned over an unverified cache", CacheTrust::unverified, false, "bundle-10", BundleSignature::Unsigned,
       IndexSigning::NotSeen},
      {"signed over an unverified cache", CacheTrust::unverified, true, "bundle-10", BundleSignature::Verified,
       IndexSigning::Verified},
      {"unsigned over a verified cache", CacheTrust::verified, false, "cached-1", BundleSignature::Verified,
       IndexSigning::Verified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the cache file and its unverified mark starts each case with no cache at all.
    std::filesystem::remove(world.default_cache());
    std::filesystem::remove(catalog::unverified_mark_path(world.default_cache()));
    if (c.before) {
      BundleDef cached;
      cached.id = "cached-1";
      // Saves the seed with the case's trust, which decides whether the next index may replace it.
      save_bundles_cache({cached}, *c.before);
    }
    const std::string page = test::index_page(10, 1, 1);
    // The first listing always shows the fresh index. The 503 listing then reveals what was cached
    // and how it is marked.
    serve([&](int) { return c.index_signed ? signed_page(page) : test::json_reply(page); });
    ASSERT_EQ(ids(list()), std::vector<std::string>{"bundle-10"});

    serve([](int) { return test::json_reply("{}", 503); });
    const auto listed = list();
    ASSERT_EQ(ids(listed), std::vector<std::string>{c.cached_id});
    EXPECT_EQ(listed[0].signature, c.listed_from_cache);
    EXPECT_EQ(cached_index_signing(), c.index_signing);
  }
}

TEST_F(BundleIndexListing, ABadOrMixedSignatureRefusesTheIndex) {
  const std::string page1 = test::index_page(1, 2, 4);
  const std::string page2 = test::index_page(3, 2, 4);
  // The signature header is spelled in uppercase here, lowercase in the detail tests.
  const auto with_signature = [](std::string body, std::string signature) {
    test::FakeReply reply = test::json_reply(std::move(body));
    reply.headers.emplace_back("X-ZYQ-SIGNATURE", std::move(signature));
    return reply;
  };
  const struct {
    std::string name;
    PageScript script;
  } cases[] = {
      {"signature of another body",
       [&](int page) { return with_signature(page == 1 ? page1 : page2, world.signer.sign_hex(page1)); }},
      {"not hexadecimal", [&](int) { return with_signature(page1, std::string(128, 'z')); }},
      {"a header that is not text", [&](int) { return with_signature(page1, "\xc3\xa9"); }},
      {"signed, then unsigned",
       [&](int page) { return page == 1 ? signed_page(page1) : test::json_reply(page2); }},
      {"unsigned, then signed",
       [&](int page) { return page == 1 ? test::json_reply(page1) : signed_page(page2); }},
  };
  // Only a verified cache stands in for a refused index: an unverified one
  // could hold the same tampering.
  for (const auto trust : {catalog::CacheTrust::verified, catalog::CacheTrust::unverified}) {
    std::filesystem::remove(world.default_cache());
    std::filesystem::remove(catalog::unverified_mark_path(world.default_cache()));
    BundleDef cached;
    cached.id = "cached-1";
    save_bundles_cache({cached}, trust);
    // An unverified cache gives an empty list rather than its contents.
    const std::vector<std::string> fallback =
        trust == catalog::CacheTrust::verified ? std::vector<std::string>{"cached-1"} : std::vector<std::string>{};
    for (const auto& c : cases) {
      serve(c.script);
      EXPECT_EQ(ids(list()), fallback) << c.name;
      // The same scripts make fetch_bundle_index fail with kind Other, the error that list hides
      // behind the fallback.
      const auto fetched = fetch_bundle_index(world.client, world.endpoints, world.signer.verifier());
      ASSERT_FALSE(fetched.has_value()) << c.name;
      EXPECT_EQ(fetched.error().kind, UpdaterError::Kind::Other) << c.name;
    }
  }
}

TEST_F(BundleIndexListing, FailuresCarryTheirKindAndText) {
  // An HTTP error status becomes kind Other, and its text names the index and the status line.
  serve([](int) { return test::json_reply("", 502); });
  auto fetched = fetch_bundle_index(world.client, world.endpoints, world.signer.verifier());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(format_updater_error(fetched.error()), "其他错误: 官网组合包索引 HTTP 502 Bad Gateway");

  // A JSON array where an index object is expected counts as a Network error, like other
  // unreadable replies.
  serve([](int) { return test::json_reply("[1]"); });
  fetched = fetch_bundle_index(world.client, world.endpoints, world.signer.verifier());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, UpdaterError::Kind::Network);
}

}  // namespace
}  // namespace zyq::bundles
