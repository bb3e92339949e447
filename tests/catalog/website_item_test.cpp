/*
 * Tests catalog_entry_from_website_item, which turns a website plugin item into a CatalogEntry,
 * and download_count_candidates. The id becomes the entry's name, and npm comes from the item's
 * npm value when valid, else from the first valid topic, else from the id when valid. description
 * fills both texts, while github_description fills only the English one and wins for it.
 * download_count_candidates keeps the position and npm name of each entry that has an npm name and
 * a download count that is missing or zero.
 */
#include "catalog/website_item.h"

#include <gtest/gtest.h>

namespace zyq::catalog {
namespace {

TEST(CatalogEntryFromWebsiteItem, FieldByField) {
  struct Case {
    std::string name;
    WebsitePluginItem item;
    CatalogEntry expected;
  };
  // Topics are taken in order: "Demo" is passed over and "demo-plugin" wins over "later". An npm
  // value that is accepted is copied with its spaces kept. Every case with a valid id and no other
  // source gets the id as its npm.
  const std::vector<Case> cases = {
      {"everything carried over, the item's name unused",
       {.id = "tool", .name = "Tool Display", .category = "dev", .stars = 4, .github_url = "https://example.test/t",
        .description = "中文", .github_description = "English", .downloads = 9, .npm = "tool-pkg"},
       {.name = "tool", .url = "https://example.test/t", .npm = "tool-pkg",
        .description = CatalogDescription{.en = "English", .zh = "中文"}, .category = "dev", .stars = 4,
        .downloads = 9}},
      {"an invalid npm gives way to the first valid topic",
       {.id = "Some Id", .npm = "Bad", .topics = {"Demo", "demo-plugin", "later"}},
       {.name = "Some Id", .npm = "demo-plugin"}},
      {"no npm and no valid topic: the id when it is valid",
       {.id = "@scope/tool", .topics = {"Upper"}},
       {.name = "@scope/tool", .npm = "@scope/tool"}},
      {"nothing valid: no npm", {.id = "Not Valid"}, {.name = "Not Valid"}},
      {"the chosen text is copied untrimmed", {.id = "x", .npm = " spaced "}, {.name = "x", .npm = " spaced "}},
      {"only description: both texts", {.id = "d", .description = "desc"},
       {.name = "d", .npm = "d", .description = CatalogDescription{.en = "desc", .zh = "desc"}}},
      {"only github_description: en only", {.id = "g", .github_description = "gh"},
       {.name = "g", .npm = "g", .description = CatalogDescription{.en = "gh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_entry_from_website_item(c.item), c.expected);
  }
}

TEST(DownloadCountCandidates, EntriesWithNpmAndNoCountOrZero) {
  const std::vector<CatalogEntry> entries = {
      {.name = "zero", .npm = "zero", .downloads = 0},
      {.name = "five", .npm = "five", .downloads = 5},
      {.name = "none", .npm = "@s/none"},
      {.name = "no-npm"},
  };
  // index is the entry's position in the input. "five" already has a count and "no-npm" has no npm
  // name, which leaves positions 0 and 2.
  const auto candidates = download_count_candidates(entries);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].index, 0u);
  EXPECT_EQ(candidates[0].npm, "zero");
  EXPECT_EQ(candidates[1].index, 2u);
  EXPECT_EQ(candidates[1].npm, "@s/none");
}

}  // namespace
}  // namespace zyq::catalog
