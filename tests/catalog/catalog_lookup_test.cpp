/*
 * Checks how catalog_lookup keys catalog entries and how merge_catalog_metadata copies a matching
 * entry's fields onto installed plugins. Each merge case starts from the same plugin() fixture and
 * applies only the changes a match should cause, so every field a case leaves alone must keep the
 * fixture's value.
 */
#include "catalog/catalog_lookup.h"

#include <gtest/gtest.h>

#include "catalog/merge_catalog_metadata.h"

namespace zyq::catalog {
namespace {

TEST(CatalogLookup, KeysByLowerCasedNameAndNpmNameLaterEntriesWinning) {
  const std::vector<CatalogEntry> entries = {
      {.name = "Foo", .stars = 1},
      {.name = "foo", .stars = 2},
      {.name = "A", .npm = "b"},
      {.name = "Straße-ÄÖÜ", .npm = "c"},
      {.name = "Bare"},
      {.name = "other", .npm = "bare"},
  };
  const CatalogLookup lookup = catalog_lookup(entries);

  // Seven keys from six entries: "Foo" and "foo" fold to one key, and each npm name adds a key,
  // but "bare" comes from both the fifth entry's name and the sixth's npm name.
  EXPECT_EQ(lookup.size(), 7u);  // foo, a, b, straße-äöü, c, bare, other
  // Both entries fold to "foo" and the second is kept, so a later entry overwrites an earlier one.
  EXPECT_EQ(lookup.at("foo"), entries[1]);
  EXPECT_EQ(lookup.at("a"), entries[2]);
  EXPECT_EQ(lookup.at("b"), entries[2]);
  // Full Unicode lower-casing, not ASCII only.
  EXPECT_EQ(lookup.at("straße-äöü"), entries[3]);
  // An npm key overrides the name key of an earlier entry.
  EXPECT_EQ(lookup.at("bare"), entries[5]);
  // The map holds only folded keys and does no folding on lookup, so the original casing finds
  // nothing.
  EXPECT_FALSE(lookup.contains("Foo"));
}

// Sets every merged field to an old value, so a case can show both overwriting and clearing; the
// display name differs from the id so a test can show that matching uses the id.
PluginInfo plugin(std::string id) {
  PluginInfo info;
  info.manifest.id = std::move(id);
  info.manifest.name = "Display Name";
  info.description_zh = "旧描述";
  info.description_en = "old";
  info.category = "old-category";
  info.stars = 7;
  info.downloads = 70;
  info.latest_version = "9.9.9";
  return info;
}

TEST(MergeCatalogMetadata, Rules) {
  const std::vector<CatalogEntry> entries = {
      {.name = "Tools", .description = CatalogDescription{.en = "English", .zh = "中文"}, .category = "dev",
       .stars = 10, .downloads = 100},
      {.name = "by-npm-name", .npm = "@scope/pkg", .category = "npm"},
      {.name = "blank-zh", .description = CatalogDescription{.en = " text with blanks ", .zh = " \u3000\t"}},
      {.name = "no-zh", .description = CatalogDescription{.en = "only en"}},
      {.name = "ÉCOLE", .stars = 3},
  };
  const CatalogLookup lookup = catalog_lookup(entries);

  struct Case {
    std::string name;
    std::string id;
    // Turns a copy of the fixture into what the merged plugin must equal; an empty lambda means no
    // change is expected.
    std::function<void(PluginInfo&)> expect_change;
  };
  const std::vector<Case> cases = {
      {"id differs only in case", "tOOLS",
       [](PluginInfo& p) {
         p.description_zh = "中文";
         p.description_en = "English";
         p.category = "dev";
         p.stars = 10;
         p.downloads = 100;
       }},
      {"id equals the npm name; no description keeps both texts; absent values clear", "@Scope/PKG",
       [](PluginInfo& p) {
         p.category = "npm";
         p.stars.reset();
         p.downloads.reset();
       }},
      {"a blank zh clears, en is kept untrimmed", "blank-zh",
       [](PluginInfo& p) {
         p.description_zh.reset();
         p.description_en = " text with blanks ";
         p.category.reset();
         p.stars.reset();
         p.downloads.reset();
       }},
      {"a description without zh clears zh", "no-zh",
       [](PluginInfo& p) {
         p.description_zh.reset();
         p.description_en = "only en";
         p.category.reset();
         p.stars.reset();
         p.downloads.reset();
       }},
      {"Unicode case folding of the id", "école",
       [](PluginInfo& p) {
         p.category.reset();
         p.stars = 3;
         p.downloads.reset();
       }},
      {"no entry: unchanged", "unknown", [](PluginInfo&) {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh plugin for each case, because merge_catalog_metadata changes the vector in place.
    std::vector<PluginInfo> plugins = {plugin(c.id)};
    PluginInfo expected = plugin(c.id);
    c.expect_change(expected);
    merge_catalog_metadata(lookup, plugins);
    EXPECT_EQ(plugins[0], expected);
  }
}

TEST(MergeCatalogMetadata, MatchesTheIdNotTheDisplayName) {
  // The entry's name equals the fixture's display name but not its id, so the merge must leave the
  // plugin as built.
  const CatalogLookup lookup = catalog_lookup({{.name = "Display Name", .stars = 1}});
  std::vector<PluginInfo> plugins = {plugin("some-id")};
  merge_catalog_metadata(lookup, plugins);
  EXPECT_EQ(plugins[0], plugin("some-id"));

  std::vector<PluginInfo> untouched = {plugin("tools")};
  merge_catalog_metadata(CatalogLookup{}, untouched);
  EXPECT_EQ(untouched[0], plugin("tools"));
}

}  // namespace
}  // namespace zyq::catalog
