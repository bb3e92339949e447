/*
 * Checks where the bundle cache file lives, how it is written and read back, which file contents
 * count as a usable cache, and how a cached bundle is looked up by id. The path comes from
 * ZYQ_BUNDLES_CACHE or a default beside the program's other files. save_bundles_cache and
 * load_bundles_cache must round-trip the same list. find_cached_bundle reads through that saved
 * file.
 */
#include "bundles/bundle_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include "bundles/bundle_test_support.h"
#include "model/bundle_records.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// Builds a bundle with only an id and a name, so whole lists can be compared with EXPECT_EQ. The
// name defaults to "n".
BundleDef bundle(std::string id, std::string name = "n") {
  BundleDef made;
  made.id = std::move(id);
  made.name = std::move(name);
  return made;
}

// Each test gets its own BundleWorld, so cache files never carry over between tests.
class BundlesCache : public ::testing::Test {
 protected:
  test::BundleWorld world;
};

TEST_F(BundlesCache, PathFollowsTheVariableUnlessItIsBlank) {
  {
    // A value of only spaces counts as unset. The default is used, and asking for the path leaves
    // the default's folder in place.
    test::ScopedEnv blank("ZYQ_BUNDLES_CACHE", "   ");
    EXPECT_EQ(bundles_cache_path(), world.default_cache());
    EXPECT_TRUE(fs::is_directory(world.default_cache().parent_path()));
  }
  // The trailing space stays in the name: a set value is used as written, not trimmed.
  const std::string custom = (world.home.root() / "elsewhere" / "b.json ").string();
  test::ScopedEnv set("ZYQ_BUNDLES_CACHE", custom);
  EXPECT_EQ(bundles_cache_path(), fs::path(custom));
  // Its folder is not made: loading finds nothing and saving fails silently.
  save_bundles_cache({bundle("a")});
  EXPECT_FALSE(fs::exists(world.home.root() / "elsewhere"));
  EXPECT_EQ(load_bundles_cache(), std::nullopt);
}

TEST_F(BundlesCache, SavesTheCompactArrayAndReadsItBack) {
  // The file holds exactly what bundle_list_to_json gives for the same list.
  save_bundles_cache({bundle("a"), bundle("b")});
  const std::string saved = world.home.read("home/.config/zyq-plugin-updater/bundles.json");
  EXPECT_EQ(saved, bundle_list_to_json({bundle("a"), bundle("b")}));
  EXPECT_EQ(load_bundles_cache(), (std::vector<BundleDef>{bundle("a"), bundle("b")}));
  // The rename leaves nothing but the cache behind.
  // Nothing is left beside it but the program's lock folder, which shares
  // the folder.
  EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(world.default_cache().parent_path()), fs::directory_iterator(),
                                  [](const fs::directory_entry& entry) { return entry.path().filename() != "locks"; }),
            1);
}

TEST_F(BundlesCache, AnythingButANonEmptyArrayOfBundlesIsNoCache) {
  // One valid bundle array. The cases below show that only surrounding whitespace may be added to
  // it. Extra text, a second array, an empty array, null, an object, a number id or a bad byte all
  // make the load give nothing.
  const std::string one = R"([{"id":"a","name":"n"}])";
  const struct {
    std::string content;
    bool usable;
  } cases[] = {
      {one, true},
      {one + "\n", true},
      {" \t\r\n" + one + " \r\n\t", true},
      {one + "x", false},
      {one + "[]", false},
      {"[]", false},
      {"", false},
      {"null", false},
      {R"({"id":"a"})", false},
      {R"([{"id":7}])", false},
      {"[\xff]", false},
  };
  // Each case overwrites the default cache file before the load.
  for (const auto& c : cases) {
    world.home.write("home/.config/zyq-plugin-updater/bundles.json", c.content);
    EXPECT_EQ(load_bundles_cache().has_value(), c.usable) << c.content;
  }
  // A missing file and a folder in the file's place both give no cache rather than an error.
  fs::remove(world.default_cache());
  EXPECT_EQ(load_bundles_cache(), std::nullopt);
  fs::create_directories(world.default_cache());
  EXPECT_EQ(load_bundles_cache(), std::nullopt);
}

// Lookup returns the earliest match in saved order and compares ids exactly: case and leading
// spaces count. With no cache file it finds nothing.
TEST_F(BundlesCache, FindsTheFirstBundleOfExactlyThatId) {
  EXPECT_EQ(find_cached_bundle("a"), std::nullopt);
  save_bundles_cache({bundle("a", "first"), bundle("b"), bundle("a", "second")});
  EXPECT_EQ(find_cached_bundle("a")->bundle.name, "first");
  EXPECT_EQ(find_cached_bundle("A"), std::nullopt);
  EXPECT_EQ(find_cached_bundle(" a"), std::nullopt);
  EXPECT_EQ(find_cached_bundle("c"), std::nullopt);
}

}  // namespace
}  // namespace zyq::bundles
