#include "catalog/catalog_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "support/temp_home.h"

namespace zyq::catalog {
namespace {

constexpr std::string_view kCacheFile = "home/.config/zyq-plugin-updater/catalog.json";

TEST(CatalogCache, WritesTheCompactArrayWithEveryKey) {
  const test::TempHome home;
  save_catalog_cache({
      {.name = "only-name"},
      {.name = "名前 \"q\"", .url = "https://example.test/a/b", .npm = "@s/n",
       .description = CatalogDescription{.zh = "中文\n"}, .category = "c", .stars = 0,
       .downloads = 18446744073709551615ull},
  });
  EXPECT_EQ(home.read(kCacheFile),
            R"([{"name":"only-name","url":null,"npm":null,"description":null,"category":null,"stars":null,)"
            R"("downloads":null},{"name":"名前 \"q\"","url":"https://example.test/a/b","npm":"@s/n",)"
            R"("description":{"en":null,"zh":"中文\n"},"category":"c","stars":0,"downloads":18446744073709551615}])");
  // Nothing is left beside it but the program's lock folder, which shares
  // the folder.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.path(kCacheFile).parent_path())) {
    if (entry.path().filename() != "locks") ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(CatalogCache, RoundTripsAndReplaces) {
  const test::TempHome home;
  const std::vector<CatalogEntry> first = {{.name = "a", .stars = 1}};
  const std::vector<CatalogEntry> second = {{.name = "b"}, {.name = "c", .npm = "c"}};
  save_catalog_cache(first);
  EXPECT_EQ(load_catalog_cache(), first);
  save_catalog_cache(second);
  EXPECT_EQ(load_catalog_cache(), second);
}

TEST(CatalogCache, ContentThatIsNoCatalogLoadsAsNone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty array", "[]"},
      {"an object", R"({"plugins":[]})"},
      {"an element without name", R"([{"name":"a"},{"url":"x"}])"},
      {"name only in other letter case", R"([{"Name":"a"}])"},
      {"trailing text", R"([{"name":"a"}] x)"},
      {"not UTF-8", "[{\"name\":\"\xff\"}]"},
      {"empty file", ""},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const test::TempHome home({{std::string(kCacheFile), content}});
    EXPECT_EQ(load_catalog_cache(), std::nullopt);
  }
}

// Anything that is not a regular file in the cache's place reads as no cache
// at once: a FIFO must not stall the catalog load waiting for a writer.
TEST(CatalogCache, AFifoInTheCachesPlaceLoadsAsNoneWithoutWaiting) {
  const test::TempHome home;
  const auto path = catalog_cache_path();
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
  auto loaded = std::async(std::launch::async, [] { return load_catalog_cache(); });
  const bool at_once = loaded.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!at_once) {
    // Lets a reader that waits for a writer go on, so the test ends.
    const int writer = ::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(at_once);
  EXPECT_EQ(loaded.get(), std::nullopt);
}

// A writer that keeps the lock past the reader's patience may change the
// mark between the reader's two looks: the bytes are still a fallback, but
// they vouch for nothing.
TEST(CatalogCache, ACacheReadWithoutTheLockIsUnverified) {
  const test::TempHome home;
  const std::vector<CatalogEntry> entries = {{.name = "a"}};
  save_catalog_cache(entries, CacheTrust::verified);
  const auto path = catalog_cache_path();
  ASSERT_TRUE(path.has_value());
  {
    auto writer = platform::FileLock::acquire_for("cache", *path, std::chrono::milliseconds(0));
    ASSERT_TRUE(writer.has_value());
    const std::optional<CachedCatalog> cached = read_catalog_cache();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->value, entries);
    EXPECT_EQ(cached->trust, CacheTrust::unverified);
  }
  EXPECT_EQ(load_verified_catalog_cache(), entries);
}

TEST(CatalogCache, SkipsUnknownKeysAndReadsNulls) {
  const test::TempHome home(
      {{std::string(kCacheFile), R"( [{"name":"a","extra":[1,2],"NAME":"b","stars":null,"downloads":3}] )"}});
  EXPECT_EQ(load_catalog_cache(), (std::vector<CatalogEntry>{{.name = "a", .downloads = 3}}));
}

TEST(CatalogCache, NoFolderMeansNoCacheAndNoWrite) {
  const test::TempHome home;
  // A file where the folder should be: the folder cannot be created.
  home.write("home/.config/zyq-plugin-updater", "in the way");
  EXPECT_EQ(catalog_cache_path(), std::nullopt);
  save_catalog_cache({{.name = "a"}});
  EXPECT_EQ(load_catalog_cache(), std::nullopt);
  EXPECT_EQ(home.read("home/.config/zyq-plugin-updater"), "in the way");
}

TEST(CatalogCache, PathIsUnderTheRoamingFolderAndCreatesIt) {
  const test::TempHome home;
  const auto path = catalog_cache_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, home.path(kCacheFile));
  EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
}

}  // namespace
}  // namespace zyq::catalog
