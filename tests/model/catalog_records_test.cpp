/*
 * Tests the readers for a website catalog page, a local catalog file, an npm download count and
 * the catalog cache. It also tests the writers for the market plugin list and the catalog trust
 * verdict. Readers accept a keyed object or a positional array, skip unknown keys and fill absent
 * optional fields with null or an empty list, and the whole input is refused when any one item is
 * bad. Write-then-read cases check that a cache written from entries reads back equal, and writer
 * cases pin the exact key order and null handling of each output.
 */
#include "model/catalog_records.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "model/catalog_trust.h"
#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// An absent total reads as null here, not as 0 like the bundle page.
constexpr std::string_view kNoPage = R"({"total":null,"plugins":[]})";
// Only id is required. An absent name becomes an empty text, topics an empty list, and every other
// field null.
constexpr std::string_view kItemA =
    R"({"id":"a","name":"","category":null,"stars":null,"github_url":null,"description":null,)"
    R"("github_description":null,"downloads":null,"npm":null,"topics":[]})";

TEST(WebsiteCatalogResponse, ReadsPagesAndItems) {
  const std::string only_a = R"({"total":null,"plugins":[)" + std::string(kItemA) + "]}";
  // Its positional twin below lists the ten item fields in this same key order.
  const std::string full_item =
      R"({"total":7,"plugins":[{"id":"a","name":"A","category":"tools","stars":3,"github_url":"https://g",)"
      R"("description":"中文","github_description":"en","downloads":0,"npm":"@s/a","topics":["x","y"]}]})";
  // A misspelled key such as Name is skipped whatever its value, so it neither sets name nor fails
  // the read.
  const ReadCase cases[] = {
      {"{}", kNoPage},
      {"[]", kNoPage},
      {R"({"page":2})", kNoPage},
      {"[null,[]]", kNoPage},
      {R"({"total":null})", kNoPage},
      {R"({"total":3})", R"({"total":3,"plugins":[]})"},
      {R"({"plugins":[{"id":"a"}]})", only_a},
      {R"({"plugins":[["a"]]})", only_a},
      {R"({"plugins":[{"id":"a","Name":5,"extra":{"k":[null]}}]} )", only_a},
      {full_item, full_item},
      {R"([7,[["a","A","tools",3,"https://g","中文","en",0,"@s/a",["x","y"]]]])", full_item},
  };
  model_test::expect_outcomes(parse_website_catalog_response, cases);
}

TEST(WebsiteCatalogResponse, OneBadItemFailsThePage) {
  // Item errors carry their column within the whole page text, so a bad second item, as in the
  // downloads case, fails the page at its own position. An integer field refuses a float even when
  // the value is whole, as 1.0 shows.
  const ReadCase cases[] = {
      {"[5,[],1]", "trailing characters at line 1 column 7"},
      {R"({"plugins":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"total":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"total":2.5})", "invalid type: floating point `2.5`, expected usize at line 1 column 12"},
      {R"({"plugins":[[]]})", "invalid length 0, expected struct WebsitePluginItem with 10 elements at line 1 column 14"},
      {R"({"plugins":[{"name":"x"}]})", "missing field `id` at line 1 column 24"},
      {R"({"plugins":[{"ID":"a"}]})", "missing field `id` at line 1 column 22"},
      {R"({"plugins":[{"id":"a","name":null}]})", "invalid type: null, expected a string at line 1 column 33"},
      {R"({"plugins":[{"id":"a","topics":[1]}]})", "invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"({"plugins":[{"id":"a","topics":null}]})", "invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"plugins":[{"id":"a","stars":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {R"({"plugins":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 26"},
      {R"({"plugins":[{"id":"a"},{"id":"b","downloads":1.0}]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 48"},
      {R"({"plugins":[{"id":"a"},7]})",
       "invalid type: integer `7`, expected struct WebsitePluginItem at line 1 column 24"},
      {R"("page")", "invalid type: string \"page\", expected struct WebsiteCatalogResponse at line 1 column 6"},
      // A response body is checked for UTF-8 inside its strings.
      {"{\"plugins\":[{\"id\":\"\xFF\"}]}", "invalid unicode code point at line 1 column 21"},
  };
  // A single failing case is enough: the outcome is the error text, with no partial page of the
  // good items.
  model_test::expect_outcomes(parse_website_catalog_response, cases);
}

TEST(CatalogFile, ReadsEntriesAndDescriptions) {
  // A description is an object or a two-element array of en then zh. Both {} and [] give two
  // nulls, while null leaves the description itself null.
  const ReadCase cases[] = {
      {"{}", R"({"plugins":[]})"},
      {"[]", R"({"plugins":[]})"},
      {R"({"plugins":[["x"]]})",
       R"({"plugins":[{"name":"x","url":null,"npm":null,"description":null,"category":null,"stars":null,"downloads":null}]})"},
      {R"({"plugins":[{"name":"x","description":null}]})",
       R"({"plugins":[{"name":"x","url":null,"npm":null,"description":null,"category":null,"stars":null,"downloads":null}]})"},
      {R"({"plugins":[{"name":"x","description":{}}]})",
       R"({"plugins":[{"name":"x","url":null,"npm":null,"description":{"en":null,"zh":null},"category":null,"stars":null,"downloads":null}]})"},
      {R"({"plugins":[{"name":"x","description":[]}]})",
       R"({"plugins":[{"name":"x","url":null,"npm":null,"description":{"en":null,"zh":null},"category":null,"stars":null,"downloads":null}]})"},
      {R"({"plugins":[{"name":"x","description":["e","z"]}]})",
       R"({"plugins":[{"name":"x","url":null,"npm":null,"description":{"en":"e","zh":"z"},"category":null,"stars":null,"downloads":null}]})"},
      {R"({"plugins":[["x","u","n",{"zh":"z"},"c",1,2]]})",
       R"({"plugins":[{"name":"x","url":"u","npm":"n","description":{"en":null,"zh":"z"},"category":"c","stars":1,"downloads":2}]})"},
  };
  model_test::expect_outcomes(parse_catalog_file, cases);
}

TEST(CatalogFile, OneBadEntryFailsTheFile) {
  // A plain string description is refused because a description must be a struct. A third
  // description element, or an eighth element in an entry of seven fields, is refused as trailing.
  const ReadCase cases[] = {
      {R"({"plugins":[{"url":"u"}]})", "missing field `name` at line 1 column 23"},
      {R"({"plugins":[[]]})", "invalid length 0, expected struct CatalogEntry with 7 elements at line 1 column 14"},
      {R"({"plugins":[{"name":null}]})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"plugins":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"plugins":[{"name":"x","description":"d"}]})",
       "invalid type: string \"d\", expected struct CatalogDescription at line 1 column 41"},
      {R"({"plugins":[{"name":"x","description":["e","z","x"]}]})", "trailing characters at line 1 column 48"},
      {R"({"plugins":[["x",null,null,null,null,null,null,null]]})", "trailing characters at line 1 column 48"},
      {R"({"plugins":[],"plugins":[]})", "duplicate field `plugins` at line 1 column 23"},
      {"7", "invalid type: integer `7`, expected struct CatalogFile at line 1 column 1"},
  };
  model_test::expect_outcomes(parse_catalog_file, cases);
}

TEST(NpmDownloads, ReadsTheCount) {
  // Only downloads is read, and package and start are skipped. An error body without downloads
  // fails as a missing field, not as a separate case. 1e3 is reported as 1000.0 because exponent
  // notation is read as floating point.
  const ReadCase cases[] = {
      {R"({"downloads":12,"package":"x","start":"2024-01-01"})", "12"},
      {"[12]", "12"},
      {R"({"downloads":18446744073709551615})", "18446744073709551615"},
      {"{}", "missing field `downloads` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct NpmDownloads with 1 element at line 1 column 2"},
      {R"({"downloads":null})", "invalid type: null, expected u64 at line 1 column 17"},
      {R"({"downloads":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
      {R"({"downloads":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 17"},
      {R"({"downloads":12} x)", "trailing characters at line 1 column 18"},
      {R"({"error":"package not found"})", "missing field `downloads` at line 1 column 29"},
  };
  model_test::expect_outcomes(parse_npm_downloads, cases);
}

TEST(CatalogCache, ReadsTheWholeArray) {
  // Trailing whitespace, including carriage return and tab, is allowed after the array, but any
  // other character is not.
  const ReadCase cases[] = {
      {"[]", "[]"},
      {"[{\"name\":\"a\"}]  \n\r\t",
       R"([{"name":"a","url":null,"npm":null,"description":null,"category":null,"stars":null,"downloads":null}])"},
      {R"([{"name":"a","NAME":"b","extra":[1,{}]}])",
       R"([{"name":"a","url":null,"npm":null,"description":null,"category":null,"stars":null,"downloads":null}])"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"name":"a"}]x)", "trailing characters at line 1 column 15"},
      {R"([{"Name":"a"}])", "missing field `name` at line 1 column 13"},
      {R"([{"name":"a"},{"url":"u"}])", "missing field `name` at line 1 column 25"},
  };
  model_test::expect_outcomes(parse_catalog_cache, cases);
}

TEST(CatalogCache, WhatTheCatalogWritesReadsBack) {
  // The second entry sets only zh in its description, so en is written as null. Its downloads of 0
  // checks that zero is written rather than dropped.
  const std::vector<CatalogEntry> entries = {
      {.name = "a"},
      {.name = "b",
       .url = "https://g/b",
       .npm = "@s/b",
       .description = CatalogDescription{.zh = "说明"},
       .category = "tools",
       .stars = 5,
       .downloads = 0},
  };
  // Entries are written with every key present and nulls for unset fields, which is the layout
  // parse_catalog_cache reads.
  const std::string text = json::write_compact(entries);
  EXPECT_EQ(text,
            R"([{"name":"a","url":null,"npm":null,"description":null,"category":null,"stars":null,"downloads":null},)"
            R"({"name":"b","url":"https://g/b","npm":"@s/b","description":{"en":null,"zh":"说明"},"category":"tools",)"
            R"("stars":5,"downloads":0}])");
  auto read = parse_catalog_cache(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, entries);
}

TEST(MarketPlugin, TheListIsWrittenCompactWithEveryKey) {
  const MarketPlugin only_name{.name = "x"};
  const MarketPlugin full{.name = "y",
                          .category = "ai",
                          .stars = 10,
                          .downloads = 20,
                          .desc_zh = "中",
                          .desc_en = "en \"q\"",
                          .npm = "y-npm",
                          .url = "https://u"};
  // Every key appears even when unset. sha256 comes last and is null, since neither plugin sets
  // it.
  const std::string only_name_json =
      R"({"name":"x","category":null,"stars":null,"downloads":null,"desc_zh":null,"desc_en":null,"npm":null,"url":null,"sha256":null})";
  const std::string full_json =
      R"({"name":"y","category":"ai","stars":10,"downloads":20,"desc_zh":"中","desc_en":"en \"q\"","npm":"y-npm","url":"https://u","sha256":null})";
  // An empty list gives [], and two items are joined by a comma with no spaces.
  EXPECT_EQ(catalog_list_to_json({}), "[]");
  EXPECT_EQ(catalog_list_to_json({only_name}), "[" + only_name_json + "]");
  EXPECT_EQ(catalog_list_to_json({only_name, full}), "[" + only_name_json + "," + full_json + "]");
}

TEST(CatalogTrust, IsWrittenWithItsVerdictFirst) {
  // sig_valid is null when there is no verdict, otherwise true or false. In all three cases it is
  // written before source.
  EXPECT_EQ(catalog_trust_to_json({.sig_valid = std::nullopt, .source = "none"}), R"({"sig_valid":null,"source":"none"})");
  EXPECT_EQ(catalog_trust_to_json({.sig_valid = false, .source = "scan: signature rejected"}),
            R"({"sig_valid":false,"source":"scan: signature rejected"})");
  EXPECT_EQ(catalog_trust_to_json({.sig_valid = true, .source = "disk-cache"}),
            R"({"sig_valid":true,"source":"disk-cache"})");
}

}  // namespace
}  // namespace zyq
