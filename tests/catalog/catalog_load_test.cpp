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

class CatalogLoad : public test::CatalogFixture {};

std::string page_query(int page) { return "fields=full&page_size=200&page=" + std::to_string(page); }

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
    serve_pages([&](int page) { return signed_reply(signer_, c.page(page)); });
    const std::size_t before = page_queries().size();
    Result<LoadedCatalog> loaded = load_catalog(client_, setup());
    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    const std::vector<std::string> queries = page_queries();
    ASSERT_EQ(queries.size() - before, c.pages);
    for (std::size_t i = 0; i < c.pages; ++i) EXPECT_EQ(queries[before + i], page_query(static_cast<int>(i) + 1));
    EXPECT_EQ(loaded->entries.size(), c.entries);
    EXPECT_EQ(loaded->entries.front().name, "plugin-1000");
    EXPECT_EQ(loaded->source, "127.0.0.1");
    EXPECT_EQ(loaded->sig_valid, true);
    // The cache is written page by page; it must be exactly the one writer's text.
    EXPECT_EQ(home_.read(test::kCachePath), json::write_compact(loaded->entries));
  }
}

TEST_F(CatalogLoad, AcceptedCatalogIsCachedAndConverted) {
  serve_pages([&](int) {
    return signed_reply(signer_, R"({"total":2,"plugins":[)"
                                 R"({"id":"Tool","name":"ignored","topics":["Demo","demo-plugin"],"downloads":0},)"
                                 R"({"id":"@scope/tool","description":"中文","stars":4,"downloads":9}]})");
  });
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
      // Accepted, but never written to the cache.
      {"no page signed", [&](const auto&, std::string b, int) { return unsigned_reply(b); }, true, std::nullopt,
       "127.0.0.1", std::nullopt},
      {"page 2 fails, cache present",
       [&](const auto& s, std::string b, int p) {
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
      EXPECT_EQ(load_catalog_cache(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    EXPECT_EQ(loaded->sig_valid, c.sig_valid);
    EXPECT_EQ(loaded->source, c.source);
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

TEST_F(CatalogLoad, AStrippedSignatureNeverVouchesForTheCache) {
  // A server that strips the header is served as unsigned...
  serve_pages([](int page) { return json_reply(catalog_page(page * 10, page == 1 ? 5 : 0)); });
  Result<LoadedCatalog> stripped = load_catalog(client_, setup());
  ASSERT_TRUE(stripped.has_value()) << format_updater_error(stripped.error());
  EXPECT_EQ(stripped->sig_valid, std::nullopt);

  // ...but a later refused catalog finds no cache that claims to be verified.
  serve_pages([](int page) {
    FakeReply forged = json_reply(catalog_page(page * 10, page == 1 ? 5 : 0));
    forged.headers.emplace_back("X-ZYQ-SIGNATURE", std::string(128, '0'));
    return forged;
  });
  testing::internal::CaptureStderr();
  Result<LoadedCatalog> refused = load_catalog(client_, setup());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_updater_error(refused.error()),
            "其他错误: 官网目录签名验证失败且无本地缓存，已拒绝加载（数据可能被篡改）");
  EXPECT_EQ(errors.find("上次验证通过时写入"), std::string::npos);
}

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
  EXPECT_EQ(errors.find("官网源失败"), std::string::npos) << errors;
}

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
         page.insert(page.size() - 2, R"(,{"id":)");
         return signed_reply(signer_, page);
       },
       "JSON解析错误: a page holds more than 200 plugins at line 1 column "},
      {"the body breaks off",
       [](int) {
         FakeReply cut = json_reply(catalog_page(0, 50));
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

class CatalogLoadDeadline : public test::CatalogFixture {
 public:
  static constexpr auto kLimit = 600ms;

  CatalogSetup limited_setup() const {
    CatalogSetup limited = setup();
    limited.load_time_limit = kLimit;
    return limited;
  }
};

TEST_F(CatalogLoadDeadline, NoServerHoldsTheLoadPastItsTimeLimit) {
  struct Case {
    std::string name;
    std::function<FakeReply(int page)> page;
  };
  const std::vector<Case> cases = {
      {"the pages never answer",
       [](int) {
         FakeReply silent = json_reply(catalog_page(0, 5));
         silent.delay = 60s;
         return silent;
       }},
      // Each page well inside its own limit, thirty of them far beyond the load's.
      {"every page comes late",
       [this](int page) {
         FakeReply late = signed_reply(signer_, catalog_page(page * 1000, 200));
         late.delay = 250ms;
         return late;
       }},
      {"a page drips",
       [](int) {
         FakeReply drip = json_reply(catalog_page(0, 5));
         drip.trickle_bytes = 1;
         drip.trickle_pause = 20ms;
         return drip;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_pages(c.page);
    for (const bool cached : {false, true}) {
      std::filesystem::remove(home_.path(test::kCachePath));
      if (cached) save_catalog_cache({{.name = "former"}});

      testing::internal::CaptureStderr();
      const auto start = std::chrono::steady_clock::now();
      Result<LoadedCatalog> loaded = load_catalog(client_, limited_setup());
      const auto took = std::chrono::steady_clock::now() - start;
      testing::internal::GetCapturedStderr();

      EXPECT_LT(took, kLimit + 1s);
      if (cached) {
        // The cache needs no time and is read all the same.
        ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
        EXPECT_EQ(loaded->source, "disk-cache");
      } else {
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(format_updater_error(loaded.error()),
                  "其他错误: 所有目录源均不可达，最后错误: 官方目录请求失败: the catalog load ran out of time");
      }
    }
  }
}

TEST_F(CatalogLoadDeadline, SlowCountsAreCutAtTheLoadsTimeLimit) {
  serve_pages([this](int page) {
    std::string body = R"({"total":2,"plugins":[{"id":"a","downloads":0},{"id":"b"}]})";
    return signed_reply(signer_, page == 1 ? body : catalog_page(0, 0));
  });
  server_.route("GET", "/downloads/point/last-month/b", json_reply(R"({"downloads":7})"));
  server_.route("GET", "/downloads/point/last-month/a", [](const test::RecordedRequest&) {
    FakeReply silent = json_reply(R"({"downloads":1})");
    silent.delay = 60s;
    return silent;
  });

  const auto start = std::chrono::steady_clock::now();
  Result<LoadedCatalog> loaded = load_catalog(client_, limited_setup());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit + 1s);
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  EXPECT_EQ(loaded->entries[0].downloads, 0u);
  EXPECT_EQ(loaded->entries[1].downloads, 7u);
}

}  // namespace
}  // namespace zyq::catalog
