// The catalog package fallback against a real npm registry.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/catalog_fallbacks.h"
#include "catalog/catalog_fixture.h"
#include "catalog/catalog_load.h"
#include "support/local_npm_registry.h"

namespace zyq::catalog {
namespace {

// Publishes a catalog package into a local npm registry under the test home before each test.
class NpmRegistryFallback : public test::CatalogFixture {
 public:
  NpmRegistryFallback() : registry_(home_.root() / "registry") {
    const std::filesystem::path package = home_.root() / "package";
    std::filesystem::create_directories(package);
    // The "files" list limits the published package to plugins.json, next to package.json.
    std::ofstream(package / "package.json")
        << R"({"name":"zyq-plugin-catalog","version":"1.4.0","files":["plugins.json"]})";
    // The second entry's npm value is not a valid package name, and the expected result drops it.
    std::ofstream(package / "plugins.json")
        << R"({"plugins":[{"name":"weather","npm":"@zyq/weather","description":{"zh":"天气","en":"Weather"},"stars":12},)"
           R"({"name":"Odd","npm":"Not Valid"}]})";
    registry_.publish(package);
  }

  test::LocalNpmRegistry registry_;
};

// With the website failing, the loader falls back to the npm registries in list order.
TEST_F(NpmRegistryFallback, MirrorMissingThenTheRegistryServesThePackage) {
  CatalogSetup chain = setup();
  // The first registry is a path on the fixture's server that the test expects to fail, so the
  // package must come from the second one.
  chain.endpoints.npm_registries = {server_.base_url() + "/mirror", registry_.url()};
  // A 503 on every catalog page forces the fallback.
  serve_pages([](int) { return test::json_reply("maintenance", 503); });

  testing::internal::CaptureStderr();
  Result<LoadedCatalog> loaded = load_catalog(client_, chain);
  const std::string errors = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  // Exactly one line is logged, and it records only the website failure that started the fallback.
  EXPECT_EQ(errors, "[catalog] 官网源失败，降级 npm/Pages: 其他错误: 官网目录 HTTP 503 Service Unavailable\n");
  // A catalog taken from npm is labelled with the package name and version.
  EXPECT_EQ(loaded->source, "zyq-plugin-catalog@1.4.0");
  // Packages carry no signature header, so there is no verdict.
  EXPECT_EQ(loaded->sig_valid, std::nullopt);
  const std::vector<CatalogEntry> expected = {
      {.name = "weather", .npm = "@zyq/weather", .description = CatalogDescription{.en = "Weather", .zh = "天气"},
       .stars = 12},
      {.name = "Odd"},
  };
  // "Odd" keeps only its name: its invalid npm value and any absent fields stay unset.
  EXPECT_EQ(loaded->entries, expected);
}

TEST_F(NpmRegistryFallback, ItsPlainHttpTarballIsRefusedWithoutTheTestSwitch) {
  CatalogSetup strict = setup();
  strict.endpoints.npm_registries = {registry_.url()};
  // The local registry serves its tarball over plain http, so with Refused the npm step fails and
  // the next fallback is used.
  strict.endpoints.tarball_http = net::LoopbackHttp::Refused;
  server_.route("GET", "/community/plugins.json", test::json_reply(test::catalog_file({"community"})));

  // Calls the fallback chain directly, so the website source is not tried at all.
  Result<LoadedCatalog> loaded = load_catalog_fallbacks(client_, strict);
  ASSERT_TRUE(loaded.has_value()) << format_updater_error(loaded.error());
  EXPECT_EQ(loaded->entries, (std::vector<CatalogEntry>{{.name = "community"}}));
}

}  // namespace
}  // namespace zyq::catalog
