/*
 * Drives load_catalog against the fixture's loopback server. It covers paging of the maker's web
 * API, the signature verdict across pages, which catalogs reach the disk cache and with what mark,
 * when a cache stands in for a refused catalog, the hand-over to the fallback sources, and the
 * time limits per request. Table cases share one fixture, so routes and cache files left by one
 * case stay for the next unless that case removes or replaces them.
 */
#include "catalog/catalog_load.h"

#include <gtest/gtest.h>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_fixture.h"
#include "json/json.h"

namespace zyq::catalog {
namespace {

using test::catalog_page;
using test::FakeReply;
using test::json_reply;
using test::signed_reply;

// Adds nothing to the fixture; it exists to name this group of tests.
class CatalogLoad : public test::CatalogFixture {};

// The exact query each page request must carry: full fields, 200 per page, and a page number
// counted from 1.
std::string page_query(int page) { return "fields=full&page_size=200&page=" + std::to_string(page); }

// Paging stops for three reasons. One is a total given on page 1: 450 at 200 a page needs pages 1
// to 3, the last holding 50. Another is an empty page. The third is the cap of 30 pages, which
// gives 30 × 200 = 6000 entries when no total ends it. A total of 0 stops after the first page,
// even though that page was full.
TEST_F(CatalogLoad, PagingStopsAtTotalEmptyPageOrThirtyPages) {
  struct Case {
    std::string name;
    std::function<std::string(int page)> page;
    std::size_t pages;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"total 450 on page 1: three pages",
       [](int page) { return catalog_page(page * 1000, page == 3 ? 50 : 200, page == 1 ? std::optional(450) : 0); },
       3, 450},
      {"no total, every page full: thirty pages", [](int page) { return catalog_page(page * 1000, 200); }, 30,
       6000},
      {"total 0 with items: one page", [](int page) { return catalog_page(page * 1000, 200, 0); }, 1, 200},
      {"an empty page ends it", [](int page) { return catalog_page(page * 1000, page < 3 ? 200 : 0); }, 3, 400},
      {"only the first total counts",
       [](int page) { return catalog_page(page * 1000, 10, page == 1 ? std::nullopt : std::optional(25 - page)); },
       3, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the page route. The count of earlier page queries is taken so that only
    // this case's requests are compared.
    serve_pages([&](int page) { return signed_reply(signer_, c.page(page)); });
    const std::size_t before = page_queries().size();
    Result<LoadedCatalog> loaded = load_catalog(client_, setup());
    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    const std::vector<std::string> queries = page_queries();
    ASSERT_EQ(queries.size() - before, c.pages);
    for (std::size_t i = 0; i < c.pages; ++i) EXPECT_EQ(queries[before + i], page_query(static_cast<int>(i) + 1));
    EXPECT_EQ(loaded->entries.size(), c.entries);
    // catalog_page numbers the first plugin from its first argument, so page 1 starting at 1 ×
    // 1000 yields "plugin-1000" first.
    EXPECT_EQ(loaded->entries.front().name, "plugin-1000");
    EXPECT_EQ(loaded->source, "127.0.0.1");
    EXPECT_EQ(loaded->sig_valid, true);
    // The cache is written page by page; it must be exactly the one writer's text.
    EXPECT_EQ(home_.read(test::kCachePath), json::write_compact(loaded->entries));
  }
}

// Entry names come from "id" and the "name" field is ignored. The npm name is taken from the topic
// "demo-plugin" and not from "Demo". A scoped id is used as the npm name. One description fills
// both languages.
TEST_F(CatalogLoad, AcceptedCatalogIsCachedAndConverted) {
  serve_pages([&](int) {
    return signed_reply(signer_, R"({"total":2,"plugins":[)"
                                 R"({"id":"Tool","name":"ignored","topics":["Demo","demo-plugin"],"downloads":0},)"
                                 R"({"id":"@scope/tool","description":"中文","stars":4,"downloads":9}]})");
  });
  // A downloads count of 0 is looked up in the npm downloads endpoint for the npm name, giving 77.
  // The count 9 is kept without a lookup.
  server_.route("GET", "/downloads/point/last-month/demo-plugin", json_reply(R"({"downloads":77})"));

  Result<LoadedCatalog> loaded = load_catalog(client_, setup());
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  const std::vector<CatalogEntry> expected = {
      {.name = "Tool", .npm = "demo-plugin", .downloads = 77},
      {.name = "@scope/tool", .npm = "@scope/tool", .description = CatalogDescription{.en = "中文", .zh = "中文"},
       .stars = 4, .downloads = 9},
  };
  EXPECT_EQ(loaded->entries, expected);
  EXPECT_EQ(load_catalog_cache(), expected);
  EXPECT_EQ(home_.read(test::kCachePath), json::write_compact(expected));
}

// Each case serves pages of 5 entries with a total of 10, so exactly two pages are asked. The
// verdict must hold for both pages together. One failed or missing signature makes the catalog
// either refused or unsigned.
TEST_F(CatalogLoad, VerdictAcrossPages) {
  const std::vector<CatalogEntry> former = {{.name = "former"}};
  struct Case {
    std::string name;
    std::function<FakeReply(const test::TestSigner&, std::string body, int page)> reply;
    bool cache_present;
    std::optional<bool> sig_valid;  // of an accepted catalog
    std::string source;
    std::optional<std::string> error;
  };
  // An unsigned reply carries no signature header at all; with_signature adds a header with any
  // value.
  const auto unsigned_reply = [](std::string body) { return json_reply(std::move(body)); };
  const auto with_signature = [](std::string body, std::string value) {
    FakeReply reply = json_reply(std::move(body));
    reply.headers.emplace_back("x-zyq-signature", std::move(value));
    return reply;
  };
  const std::vector<Case> cases = {
      {"every page verified", [&](const auto& s, std::string b, int) { return signed_reply(s, b); }, true, true,
       "127.0.0.1", std::nullopt},
      // Stripping the header from a later page must not pass its entries off
      // as verified, nor an unsigned first page before a signed one.
      {"page 1 verified, page 2 unsigned",
       [&](const auto& s, std::string b, int p) { return p == 1 ? signed_reply(s, b) : unsigned_reply(b); }, true,
       false, "disk-cache(sig-fallback)", std::nullopt},
      {"page 1 unsigned, page 2 verified",
       [&](const auto& s, std::string b, int p) { return p == 1 ? unsigned_reply(b) : signed_reply(s, b); }, true,
       false, "disk-cache(sig-fallback)", std::nullopt},
      {"page 1 verified, page 2 unsigned, no cache",
       [&](const auto& s, std::string b, int p) { return p == 1 ? signed_reply(s, b) : unsigned_reply(b); }, false,
       std::nullopt, "", "其他错误: 官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）"},
      // Accepted, but never in place of a verified cache.
      {"no page signed", [&](const auto&, std::string b, int) { return unsigned_reply(b); }, true, std::nullopt,
       "127.0.0.1", std::nullopt},
      {"page 2 fails, cache present",
       [&](const auto& s, std::string b, int p) {
         // A 128-character value that is not this page's signature counts as a failed signature,
         // not a missing one.
         return p == 1 ? signed_reply(s, b) : with_signature(b, std::string(128, 'a'));
       },
       true, false, "disk-cache(sig-fallback)", std::nullopt},
      {"a byte above 126 counts as failed",
       [&](const auto& s, std::string b, int) { return with_signature(b, s.sign_hex(b) + "\xc3\xa9"); }, true, false,
       "disk-cache(sig-fallback)", std::nullopt},
      {"page 1 unsigned, page 2 fails, no cache",
       [&](const auto&, std::string b, int p) { return p == 1 ? unsigned_reply(b) : with_signature(b, ""); }, false,
       std::nullopt, "",
       "其他错误: 官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）"},
      {"signed with another key",
       [&](const auto&, std::string b, int) { return signed_reply(test::TestSigner(), b); }, true, false,
       "disk-cache(sig-fallback)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.path(test::kCachePath));
    if (c.cache_present) save_catalog_cache(former);
    // Pages 1 and 2 hold 5 entries each, and page 3 would be empty. The total of 10 already ends
    // paging after page 2.
    serve_pages([&](int page) { return c.reply(signer_, catalog_page(page * 10, page <= 2 ? 5 : 0, 10), page); });
    const auto requests_before = server_.requests().size();

    testing::internal::CaptureStderr();
    Result<LoadedCatalog> loaded = load_catalog(client_, setup());
    const std::string errors = testing::internal::GetCapturedStderr();

    if (c.error) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(format_updater_error(loaded.error()), *c.error);
      // A refusal never hands over to the fallbacks.
      EXPECT_EQ(server_.requests().size() - requests_before, 2u);
      // A refusal with no cache before it leaves no cache behind.
      EXPECT_EQ(load_catalog_cache(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    EXPECT_EQ(loaded->sig_valid, c.sig_valid);
    EXPECT_EQ(loaded->source, c.source);
    // A refused catalog with a verified cache serves the cache under "disk-cache(sig-fallback)",
    // with sig_valid false, and logs both stderr lines.
    if (c.sig_valid == false) {
      EXPECT_EQ(loaded->entries, former);
      // The refused catalog never reaches the cache.
      EXPECT_EQ(load_catalog_cache(), former);
      EXPECT_NE(errors.find("[catalog] ⚠️ 官网目录签名验证失败，拒绝消费，降级本地缓存\n"), std::string::npos);
      EXPECT_NE(errors.find("[catalog] 已降级磁盘缓存（1 条，上次验证通过时写入）\n"), std::string::npos);
    } else {
      EXPECT_EQ(loaded->entries.size(), 10u);
      // Only a catalog whose every page verified is kept.
      EXPECT_EQ(load_catalog_cache(), c.sig_valid == true ? std::optional(loaded->entries) : std::optional(former));
    }
  }
}

// The first load is unsigned and is cached with an unverified mark. The second load carries a
// signature that fails, and it finds no verified cache to fall back on.
TEST_F(CatalogLoad, AStrippedSignatureNeverVouchesForTheCache) {
  // A server that strips the header is served as unsigned...
  serve_pages([](int page) { return json_reply(catalog_page(page * 10, page == 1 ? 5 : 0)); });
  Result<LoadedCatalog> stripped = load_catalog(client_, setup());
  ASSERT_TRUE(stripped.has_value()) << format_updater_error(stripped.error());
  EXPECT_EQ(stripped->sig_valid, std::nullopt);

  // ...but a later refused catalog finds no cache that claims to be verified.
  serve_pages([](int page) {
    FakeReply forged = json_reply(catalog_page(page * 10, page == 1 ? 5 : 0));
    // The header name is in upper case; the page is still read as signed and then refused, because
    // HTTP header names match without regard to case.
    forged.headers.emplace_back("X-ZYQ-SIGNATURE", std::string(128, '0'));
    return forged;
  });
  testing::internal::CaptureStderr();
  Result<LoadedCatalog> refused = load_catalog(client_, setup());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_updater_error(refused.error()),
            "其他错误: 官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）");
  // The stderr line that tells of a cache written when it last verified must not appear.
  EXPECT_EQ(errors.find("上次验证通过时写入"), std::string::npos);
}

// Every catalog the maker's web API gives is kept, marked, so that the disk
// cache serves while the maker does not sign; an unsigned catalog never
// replaces a verified cache, and only a verified cache stands in for a
// refused catalog.
TEST_F(CatalogLoad, EveryAcceptedCatalogIsCachedMarkedAndOnlyAVerifiedOneStandsInForARefusal) {
  const std::vector<CatalogEntry> former = {{.name = "former"}};
  struct Case {
    std::string name;
    std::optional<CacheTrust> before;
    bool pages_signed;
    std::string cached_first;  // after the load
    bool serves_a_refusal;
  };
  const std::vector<Case> cases = {
      {"unsigned, no cache before", std::nullopt, false, "plugin-10", false},
      {"unsigned over an unverified cache", CacheTrust::unverified, false, "plugin-10", false},
      {"unsigned over a verified cache", CacheTrust::verified, false, "former", true},
      {"signed over an unverified cache", CacheTrust::unverified, true, "plugin-10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.path(test::kCachePath));
    // The unverified mark is a separate file beside the cache, so it is removed too before each
    // case starts clean.
    std::filesystem::remove(unverified_mark_path(home_.path(test::kCachePath)));
    if (c.before) save_catalog_cache(former, *c.before);
    // catalog_page(10, 2, 2) yields two entries, the first "plugin-10", with a total of 2, so
    // paging stops after one page.
    const std::string page = catalog_page(10, 2, 2);
    serve_pages([&](int) { return c.pages_signed ? signed_reply(signer_, page) : json_reply(page); });
    ASSERT_TRUE(load_catalog(client_, setup()).has_value());
    const std::optional<std::vector<CatalogEntry>> cached = load_catalog_cache();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->front().name, c.cached_first);
    // Where the new catalog replaced the cache, the file holds exactly its compact JSON.
    if (c.cached_first != "former") EXPECT_EQ(home_.read(test::kCachePath), json::write_compact(*cached));

    // No source answers: the cache serves, verified or not.
    serve_pages([](int) { return json_reply("busy", 503); });
    testing::internal::CaptureStderr();
    Result<LoadedCatalog> offline = load_catalog(client_, setup());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(offline.has_value()) << format_updater_error(offline.error());
    EXPECT_EQ(offline->source, "disk-cache");
    EXPECT_EQ(offline->sig_valid, std::nullopt);
    EXPECT_EQ(offline->entries, *cached);

    // A refused catalog: only a verified cache stands in.
    serve_pages([&](int) { return signed_reply(test::TestSigner(), page); });
    testing::internal::CaptureStderr();
    Result<LoadedCatalog> refused = load_catalog(client_, setup());
    testing::internal::GetCapturedStderr();
    if (c.serves_a_refusal) {
      ASSERT_TRUE(refused.has_value()) << format_updater_error(refused.error());
      EXPECT_EQ(refused->source, "disk-cache(sig-fallback)");
      EXPECT_EQ(refused->entries, *cached);
    } else {
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(format_updater_error(refused.error()),
                "其他错误: 官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）");
    }
  }
}

// The body is neither valid JSON nor a page. Its signature is checked first and fails, so the load
// serves the cache as a signature fallback.
TEST_F(CatalogLoad, ASignedPageIsVerifiedBeforeItIsRead) {
  save_catalog_cache({{.name = "former"}});
  // Neither JSON nor a page: refused by its signature, not failed as JSON.
  serve_pages([](int) {
    FakeReply forged = json_reply(R"({"plugins":[)" + std::string(1000, '[') );
    forged.headers.emplace_back("X-ZYQ-SIGNATURE", std::string(128, 'b'));
    return forged;
  });
  testing::internal::CaptureStderr();
  Result<LoadedCatalog> loaded = load_catalog(client_, setup());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  EXPECT_EQ(loaded->source, "disk-cache(sig-fallback)");
  // The line that hands over to the fallback sources (see the next test) must not appear. A bad
  // signature is a refusal, not a web-API failure.
  EXPECT_EQ(errors.find("官网源失败"), std::string::npos) << errors;
}

// Each web-API failure falls back to the community list, which is set once for all cases. The
// reason is logged on stderr before the fallback serves.
TEST_F(CatalogLoad, FailuresOfTheWebApiHandOverToTheFallbacks) {
  struct Case {
    std::string name;
    std::function<FakeReply(int page)> page;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"page 2 answers 503",
       [](int page) { return page == 1 ? json_reply(catalog_page(0, 200)) : json_reply("busy", 503); },
       "其他错误: 官网目录 HTTP 503 Service Unavailable"},
      {"a page does not parse", [](int) { return json_reply(R"({"plugins":[{"name":"no id"}]})"); },
       "JSON解析错误: "},
      {"no items at all", [](int) { return json_reply(R"({"plugins":[]})"); }, "其他错误: 官网目录为空"},
      // A page holds at most the page size; more fails the page's read at the
      // first item too many, whatever follows.
      {"a page of 201 items",
       [&](int) { return signed_reply(signer_, catalog_page(0, 201)); },
       "JSON解析错误: a page holds more than 200 plugins at line 1 column "},
      {"a page of 200 items and a broken tail",
       [&](int) {
         std::string page = catalog_page(0, 200);
         // The text is inserted just before the closing "]}", so an incomplete 201st item follows
         // 200 good ones. The read fails because of the count, before the broken syntax is
         // reached.
         page.insert(page.size() - 2, R"(,{"id":)");
         return signed_reply(signer_, page);
       },
       "JSON解析错误: a page holds more than 200 plugins at line 1 column "},
      {"the body breaks off",
       [](int) {
         FakeReply cut = json_reply(catalog_page(0, 50));
         // The reply is cut after 10 bytes, so the failure is a network error rather than a parse
         // error.
         cut.cut_after = 10;
         return cut;
       },
       "网络请求错误: "},
  };
  server_.route("GET", "/community/plugins.json", json_reply(test::catalog_file({"Community", "Second"})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_pages(c.page);
    testing::internal::CaptureStderr();
    Result<LoadedCatalog> loaded = load_catalog(client_, setup());
    const std::string errors = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    EXPECT_EQ(loaded->source, "127.0.0.1");
    EXPECT_EQ(loaded->sig_valid, std::nullopt);
    ASSERT_EQ(loaded->entries.size(), 2u);
    EXPECT_EQ(loaded->entries[0].name, "Community");
    EXPECT_TRUE(errors.starts_with("[catalog] 官网源失败，降级 npm/Pages: " + c.reason)) << errors;
    // Fallback catalogs are never cached.
    EXPECT_EQ(load_catalog_cache(), std::nullopt);
  }
}

}  // namespace
}  // namespace zyq::catalog

namespace zyq::catalog {
namespace {

using namespace std::chrono_literals;

// Each source with its own short limit; the servers that stall would hold a
// source far longer.
class CatalogSourceLimits : public test::CatalogFixture {
 public:
  // Each request may take at most 2 seconds; a stalled reply would take 60.
  static constexpr auto kLimit = 2000ms;
  static constexpr auto kStall = 60s;
  // A reply that comes late, yet well within its request's limit: a starved
  // machine adds hundreds of milliseconds to a request, and the reply must
  // still be in time. Four such requests together outlast one limit.
  static constexpr auto kLate = kLimit * 3 / 10;

  // The fixture's setup with both the request limit and the download-count limit cut to kLimit.
  CatalogSetup limited_setup() const {
    CatalogSetup limited = setup();
    limited.limits = SourceLimits{.request = kLimit, .download_counts = kLimit};
    return limited;
  }

  // Sets how long the server waits before it answers with this reply.
  static FakeReply late(FakeReply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
  }

  // The catalog package on `registry`, its metadata answering after `delay`.
  void serve_late_package(const std::string& registry, std::chrono::milliseconds delay) {
    // Only the metadata is delayed; the tarball answers at once.
    const std::string tarball_path = "/" + registry + "/zyq-plugin-catalog/-/zyq-plugin-catalog.tgz";
    const std::string metadata = R"({"version":"1.0.0","dist":{"tarball":")" + server_.base_url() + tarball_path + R"("}})";
    server_.route("GET", "/" + registry + "/zyq-plugin-catalog/latest", late(json_reply(metadata), delay));
    server_.route("GET", tarball_path,
                  FakeReply{.status = 200, .body = test::tar_gz({{"package/plugins.json", test::catalog_file({"From " + registry})}})});
  }
};

// A source that gives up at its own limit leaves every later source its own
// limit too, so a slow source after a stalled one still serves the catalog.
TEST_F(CatalogSourceLimits, ASlowSourceAfterAStalledOneStillServes) {
  struct Case {
    std::string name;
    std::function<void(CatalogSourceLimits&)> arrange;
    std::string source;
    std::string first_name;
    std::vector<std::string> asked;
  };
  // Every page request stalls for 60 s, far past the 2 s limit, so the maker's API gives up after
  // one request.
  const auto stalled_pages = [](CatalogSourceLimits& f) {
    f.serve_pages([](int) { return late(json_reply(catalog_page(0, 5)), kStall); });
  };
  // The three cases run in order on one fixture. The second case replaces the mirror route the
  // first one set, and the third replaces only the page route.
  const std::vector<Case> cases = {
      {"the maker's API stalls, the mirror answers late",
       [&](CatalogSourceLimits& f) {
         stalled_pages(f);
         f.serve_late_package("mirror", kLate);
       },
       "zyq-plugin-catalog@1.0.0", "From mirror",
       {"/api/plugins", "/mirror/zyq-plugin-catalog/latest", "/mirror/zyq-plugin-catalog/-/zyq-plugin-catalog.tgz"}},
      {"the maker's API and both registries stall, the community list answers late",
       [&](CatalogSourceLimits& f) {
         stalled_pages(f);
         f.serve_late_package("mirror", kStall);
         f.serve_late_package("registry", kStall);
         f.server_.route("GET", "/community/plugins.json",
                         late(json_reply(test::catalog_file({"Community"})), kLate));
       },
       "127.0.0.1", "Community",
       {"/api/plugins", "/mirror/zyq-plugin-catalog/latest", "/registry/zyq-plugin-catalog/latest",
        "/community/plugins.json"}},
      {"every page of the maker's API comes late",
       [this](CatalogSourceLimits& f) {
         // Pages 1 to 3 hold 200 entries and page 4 is empty. Four requests of 600 ms each take
         // 2.4 s, more than one 2 s limit, so the limit holds for each page request and not for
         // all the paging together.
         f.serve_pages([this](int page) {
           return late(signed_reply(signer_, catalog_page(page * 1000, page < 4 ? 200 : 0)), kLate);
         });
       },
       "127.0.0.1", "plugin-1000", {"/api/plugins", "/api/plugins", "/api/plugins", "/api/plugins"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogSourceLimits& fixture = *this;
    c.arrange(fixture);
    const std::size_t before = server_.requests().size();

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    Result<LoadedCatalog> loaded = load_catalog(client_, limited_setup());
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();

    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    EXPECT_EQ(loaded->source, c.source);
    EXPECT_EQ(loaded->entries.front().name, c.first_name);
    std::vector<std::string> asked;
    for (std::size_t i = before; i < server_.requests().size(); ++i) asked.push_back(server_.requests()[i].path);
    // A stalled registry fails at its metadata, so its tarball is never asked for.
    EXPECT_EQ(asked, c.asked);
    // A stalled source is given up at its own limit, long before it answers.
    EXPECT_LT(took, kStall / 2);
  }
}

// The page drips out one byte every 20 ms, so the page request hits its limit. No other source is
// routed, so only the cache can serve.
TEST_F(CatalogSourceLimits, EverySourceFailingEndsWithTheLastOnesError) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "with a cache" : "without a cache");
    serve_pages([](int) {
      FakeReply drip = json_reply(catalog_page(0, 5));
      drip.trickle_bytes = 1;
      drip.trickle_pause = 20ms;
      return drip;
    });
    std::filesystem::remove(home_.path(test::kCachePath));
    if (cached) save_catalog_cache({{.name = "former"}});

    testing::internal::CaptureStderr();
    Result<LoadedCatalog> loaded = load_catalog(client_, limited_setup());
    testing::internal::GetCapturedStderr();

    // With a cache present, the cache serves under "disk-cache". Without one, the error is the
    // community list's 404, the last source asked.
    if (cached) {
      ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
      EXPECT_EQ(loaded->source, "disk-cache");
    } else {
      ASSERT_FALSE(loaded.has_value());
      // The community list was asked, and its own failure is the last one.
      EXPECT_EQ(format_updater_error(loaded.error()),
                "其他错误: 所有目录源均不可达，最后错误: 官方目录 HTTP 404 Not Found");
    }
  }
}

// Entry "a" has a downloads count of 0 and "b" has none, so both are looked up. The lookup for "a"
// stalls and is cut at the download-count limit, leaving its 0. The lookup for "b" answers 7.
TEST_F(CatalogSourceLimits, SlowCountsAreCutAtTheirOwnLimit) {
  serve_pages([this](int page) {
    std::string body = R"({"total":2,"plugins":[{"id":"a","downloads":0},{"id":"b"}]})";
    // Page 1 already reaches the total of 2, so the empty page on any later request is never
    // asked.
    return signed_reply(signer_, page == 1 ? body : catalog_page(0, 0));
  });
  server_.route("GET", "/downloads/point/last-month/b", json_reply(R"({"downloads":7})"));
  server_.route("GET", "/downloads/point/last-month/a",
                [](const test::RecordedRequest&) { return late(json_reply(R"({"downloads":1})"), kStall); });

  const auto start = std::chrono::steady_clock::now();
  Result<LoadedCatalog> loaded = load_catalog(client_, limited_setup());
  // The load ends well before the stalled count could answer, so the slow count does not hold up
  // the catalog.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStall / 2);
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  EXPECT_EQ(loaded->entries[0].downloads, 0u);
  EXPECT_EQ(loaded->entries[1].downloads, 7u);
}

}  // namespace
}  // namespace zyq::catalog
