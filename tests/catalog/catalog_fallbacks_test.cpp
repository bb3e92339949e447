/*
 * Exercises the chain that load_catalog_fallbacks walks: the mirror's catalog package, then the
 * public registry's, then the community list, and last the disk cache. The tests show which
 * failures move on to the next source and which end the chain at once. They also show how each
 * source names itself in LoadedCatalog::source, and that a plain-HTTP tarball address is refused
 * unless loopback HTTP is allowed.
 */
#include "catalog/catalog_fallbacks.h"

#include <gtest/gtest.h>

#include "catalog/catalog_cache.h"
#include "catalog/catalog_fixture.h"

namespace zyq::catalog {
namespace {

using test::catalog_file;
using test::FakeReply;
using test::json_reply;
using test::tar_gz;

class CatalogFallbacks : public test::CatalogFixture {
 public:
  // Wraps a plugins.json text in a gzip tarball at package/plugins.json, where the package catalog
  // is read from.
  std::string package(const std::string& plugins_json) { return tar_gz({{"package/plugins.json", plugins_json}}); }
};

// Nothing is routed for the mirror, so its metadata request fails. The chain moves on to the
// registry, whose package serves the catalog.
TEST_F(CatalogFallbacks, MirrorMissingPublicRegistryServes) {
  serve_package("registry", R"("1.2.3")", package(catalog_file({"From Registry"})));
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  // A package source names itself as package name "@" version, taken from the metadata's version
  // field. The fallbacks never carry a signature verdict.
  EXPECT_EQ(loaded->source, "zyq-plugin-catalog@1.2.3");
  EXPECT_EQ(loaded->sig_valid, std::nullopt);
  EXPECT_EQ(loaded->entries, (std::vector<CatalogEntry>{{.name = "From Registry"}}));
  // The mirror is asked first, even though it has nothing to serve.
  EXPECT_EQ(paths().front(), "/mirror/zyq-plugin-catalog/latest");
}

// The version in the metadata is the JSON number 7, not a string, so the source shows "?" instead
// of a version.
TEST_F(CatalogFallbacks, VersionThatIsNoTextReadsAsQuestionMark) {
  serve_package("mirror", "7", package(catalog_file({"a"})));
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  EXPECT_EQ(loaded->source, "zyq-plugin-catalog@?");
}

// Both registries are unserved, so the community list answers. An entry whose npm name is not
// valid keeps its place and its name but loses the npm name.
TEST_F(CatalogFallbacks, CommunityEntriesLoseInvalidNpmNames) {
  server_.route("GET", "/community/plugins.json",
                json_reply(R"({"plugins":[{"name":"x","npm":"Bad Name"},{"name":"y","npm":"good"}],"extra":1})"));
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  // The community list names itself by the host it was fetched from.
  EXPECT_EQ(loaded->source, "127.0.0.1");
  EXPECT_EQ(loaded->entries, (std::vector<CatalogEntry>{{.name = "x"}, {.name = "y", .npm = "good"}}));
}

// Every registry and the community list fail in some way and there is no
// cache: the error names the community list's failure, the last one.
TEST_F(CatalogFallbacks, LastErrorIsTheCommunityListsWhenEverythingFails) {
  // Cases run in order on one fixture, so each route set here replaces the community route of the
  // case before it.
  struct Case {
    std::string name;
    std::function<void(test::CatalogFixture&)> arrange;
    std::string error;
  };
  const std::string prefix = "其他错误: 所有目录源均不可达，最后错误: ";
  const std::vector<Case> cases = {
      {"nothing served", [](auto&) {}, prefix + "官方目录 HTTP 404 Not Found"},
      {"empty community list",
       [](test::CatalogFixture& f) {
         f.server_.route("GET", "/community/plugins.json", json_reply(R"({"plugins":[]})"));
       },
       prefix + "官方目录为空"},
      {"a list without plugins",
       [](test::CatalogFixture& f) { f.server_.route("GET", "/community/plugins.json", json_reply("{}")); },
       prefix + "官方目录为空"},
      {"community list breaks off",
       [](test::CatalogFixture& f) {
         // The reply is cut after 5 bytes, so the download breaks off mid-body instead of failing
         // to parse.
         FakeReply cut = json_reply(catalog_file({"a", "b", "c"}));
         cut.cut_after = 5;
         f.server_.route("GET", "/community/plugins.json", cut);
       },
       prefix + "官方目录下载失败: "},
  };
  // Every case expects a failure. The error text is checked only as a prefix, because the
  // transport's own detail follows it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(format_updater_error(loaded.error()).starts_with(c.error)) << format_updater_error(loaded.error());
  }
}

// A closed port fails at the request itself, not with an HTTP status, and that failure is the last
// error the chain reports.
TEST_F(CatalogFallbacks, ClosedPortsFailAsRequests) {
  CatalogSetup closed = setup();
  {
    test::FakeHttpServer gone;
    closed.endpoints = test::loopback_endpoints(gone);
  }
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, closed);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(format_updater_error(loaded.error()).starts_with("其他错误: 所有目录源均不可达，最后错误: 官方目录请求失败: "))
      << format_updater_error(loaded.error());
}

// Each registry failure moves on to the next source; what each left as its
// failure shows once the community list is empty and the cache serves.
TEST_F(CatalogFallbacks, RegistryFailuresMoveOn) {
  // Each case spoils the mirror in a different way. The registry then serves version 2.0.0, so
  // success from the registry shows that the mirror's failure moved on.
  struct Case {
    std::string name;
    std::function<void(CatalogFallbacks&)> arrange;
  };
  const std::vector<Case> cases = {
      {"metadata without dist",
       [](CatalogFallbacks& f) {
         f.server_.route("GET", "/mirror/zyq-plugin-catalog/latest", json_reply(R"({"version":"1.0.0"})"));
       }},
      {"metadata not JSON",
       [](CatalogFallbacks& f) { f.server_.route("GET", "/mirror/zyq-plugin-catalog/latest", json_reply("<html>")); }},
      {"catalog only at package/data/plugins.json",
       [](CatalogFallbacks& f) {
         // A catalog at any path other than package/plugins.json counts as no catalog, so the
         // mirror fails even though the file parses.
         f.serve_package("mirror", R"("1.0.0")", tar_gz({{"package/data/plugins.json", catalog_file({"a"})}}));
       }},
      {"empty plugins.json", [](CatalogFallbacks& f) { f.serve_package("mirror", R"("1.0.0")", f.package("{}")); }},
      {"tarball answers 500",
       [](CatalogFallbacks& f) {
         // The metadata and tarball routes are set first. The next line then replaces the tarball
         // route with a 500 reply.
         f.serve_package("mirror", R"("1.0.0")", "");
         f.server_.route("GET", "/mirror/zyq-plugin-catalog/-/zyq-plugin-catalog.tgz", FakeReply{.status = 500});
       }},
      {"tarball not an archive", [](CatalogFallbacks& f) { f.serve_package("mirror", R"("1.0.0")", "garbage"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // The registry route is set again in each case. Mirror routes left by earlier cases are
    // replaced by the next case's arrange, or stay as they were.
    serve_package("registry", R"("2.0.0")", package(catalog_file({"second"})));
    Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
    ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
    EXPECT_EQ(loaded->source, "zyq-plugin-catalog@2.0.0");
  }
}

// Both packages are empty and the community list answers 500, so only the cache is left.
TEST_F(CatalogFallbacks, EmptyCatalogsEverywhereServeTheCacheWithItsLine) {
  // The cache is saved with an invalid npm name. The cache source drops that name on the way out,
  // just as the community list does.
  save_catalog_cache({{.name = "cached", .npm = "Bad Name"}, {.name = "second"}});
  serve_package("mirror", R"("1.0.0")", package(R"({"plugins":[]})"));
  serve_package("registry", R"("1.0.0")", package(R"({"plugins":[]})"));
  server_.route("GET", "/community/plugins.json", FakeReply{.status = 500});

  testing::internal::CaptureStderr();
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  const std::string errors = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  // The cache source is named "disk-cache", and it too carries no signature verdict.
  EXPECT_EQ(loaded->source, "disk-cache");
  EXPECT_EQ(loaded->sig_valid, std::nullopt);
  EXPECT_EQ(loaded->entries, (std::vector<CatalogEntry>{{.name = "cached"}, {.name = "second"}}));
  // The cache serves with one stderr line that gives its entry count, here 2.
  EXPECT_EQ(errors, "[catalog] 所有网络源不可达，使用本地缓存 (2 条)\n");
}

// A community list that answers but does not parse ends the chain with a parse error. The cache
// saved beforehand is never used.
TEST_F(CatalogFallbacks, CommunityListThatDoesNotParseEndsTheChain) {
  save_catalog_cache({{.name = "cached"}});
  server_.route("GET", "/community/plugins.json", json_reply("not json"));
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(format_updater_error(loaded.error()).starts_with("其他错误: 官方目录解析失败: "))
      << format_updater_error(loaded.error());
}

// A package catalog with an entry missing "name" ends the chain at the mirror.
TEST_F(CatalogFallbacks, PackageCatalogThatDoesNotParseEndsTheChain) {
  save_catalog_cache({{.name = "cached"}});
  serve_package("mirror", R"("1.0.0")", package(R"({"plugins":[{"url":"x"}]})"));
  serve_package("registry", R"("2.0.0")", package(catalog_file({"never reached"})));
  server_.route("GET", "/community/plugins.json", json_reply(catalog_file({"never reached"})));
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, setup());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(format_updater_error(loaded.error()).starts_with("其他错误: 目录解析失败: missing field `name`"))
      << format_updater_error(loaded.error());
  // Only the mirror's metadata and tarball are requested; the registry and the community list are
  // never asked.
  EXPECT_EQ(paths().size(), 2u);
}

// Decides whether a tarball address may be downloaded. https in any letter case always may. Plain
// http may only for a loopback host, and only when loopback HTTP is allowed. Other schemes and
// lookalike hosts never may.
TEST(TarballAddress, HttpsAlwaysLoopbackHttpOnlyWhenAllowed) {
  struct Case {
    std::string url;
    net::LoopbackHttp loopback;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.test/p.tgz", net::LoopbackHttp::Refused, true},
      {"HTTPS://example.test/p.tgz", net::LoopbackHttp::Refused, true},
      {"http://example.test/p.tgz", net::LoopbackHttp::Allowed, false},
      {"http://127.0.0.1:4873/p.tgz", net::LoopbackHttp::Refused, false},
      {"http://127.0.0.1:4873/p.tgz", net::LoopbackHttp::Allowed, true},
      {"http://[::1]:4873/p.tgz", net::LoopbackHttp::Allowed, true},
      {"http://127.0.0.1.example.test/p.tgz", net::LoopbackHttp::Allowed, false},
      {"http://user@127.0.0.1/p.tgz", net::LoopbackHttp::Allowed, true},
      {"HTTP://LOCALHOST:4873/p.tgz", net::LoopbackHttp::Allowed, true},
      // The HTTP client connects to the host after the "@", whatever a
      // browser would make of the backslash.
      {"http://127.0.0.1\\@example.test/p.tgz", net::LoopbackHttp::Allowed, false},
      {"file:///etc/passwd", net::LoopbackHttp::Allowed, false},
      {"ftp://example.test/p.tgz", net::LoopbackHttp::Allowed, false},
  };
  for (const Case& c : cases) {
    // The URL is streamed into the failure message so that a failing row can be told apart.
    EXPECT_EQ(is_allowed_tarball_url(c.url, c.loopback), c.allowed) << c.url;
  }
}

// The mirror's metadata points at a plain-http loopback tarball. With loopback HTTP refused, that
// address is rejected before any download.
TEST_F(CatalogFallbacks, PlainHttpTarballIsRefusedOutsideTests) {
  CatalogSetup strict = setup();
  strict.endpoints.tarball_http = net::LoopbackHttp::Refused;
  // Keeps only the first configured registry, so the refused tarball is the only package source.
  strict.endpoints.npm_registries.resize(1);
  serve_package("mirror", R"("1.0.0")", package(catalog_file({"a"})));
  // An empty community list fails too, so the load ends in an error rather than a catalog from
  // elsewhere.
  server_.route("GET", "/community/plugins.json", json_reply(R"({"plugins":[]})"));

  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, strict);
  ASSERT_FALSE(loaded.has_value());
  // No request for a .tgz path was ever made: the address is refused before it is fetched.
  for (const std::string& path : paths()) EXPECT_EQ(path.find(".tgz"), std::string::npos) << path;
}

}  // namespace
}  // namespace zyq::catalog
