/*
 * Tests the readers for a page of bundles, a compatibility verdict for a bundle's plugins and a
 * cached bundle list, plus the list writer. Each reader takes either a keyed object or a
 * positional array and fills absent keys with defaults. A wrong type, a duplicate key, extra
 * elements or text after the value is refused with an error that names the line and column. Nested
 * bundle definitions are read by the same rules as a standalone bundle, so one bad field deep in a
 * list fails the whole read.
 */
#include "model/bundle_records.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// Total defaults to 0 here, unlike the catalog page, whose total defaults to null.
constexpr std::string_view kNoBundles = R"({"bundles":[],"total":0})";

TEST(BundlesIndex, ReadsPages) {
  // Total holds the full unsigned 64-bit range: 18446744073709551615 reads back exactly, while -1
  // and 2.5 are refused in the next test.
  const ReadCase cases[] = {
      {"{}", kNoBundles},
      {"[]", kNoBundles},
      {R"({"page":1})", kNoBundles},
      {R"({"Total":5})", kNoBundles},
      {"[[],5]", R"({"bundles":[],"total":5})"},
      {R"({"total":18446744073709551615})", R"({"bundles":[],"total":18446744073709551615})"},
      {R"({"bundles":[{"id":"a"}],"total":3})",
       R"({"bundles":[{"id":"a","name":"","description":"","tags":[],"mode":"","minZyqVersion":null,"maxZyqVersion":null,)"
       R"("recommendPreset":null,"version":null,"createTime":null,"plugins":[],"mcpServers":[],"skills":[]}],"total":3})"},
  };
  model_test::expect_outcomes(parse_bundles_index, cases);
}

TEST(BundlesIndex, RefusesBadPages) {
  // Null is refused for total even though total has a default, because the default covers only an
  // absent key.
  const ReadCase cases[] = {
      {"[[],5,6]", "trailing characters at line 1 column 7"},
      {R"({"total":1,"total":1})", "duplicate field `total` at line 1 column 18"},
      {R"({"bundles":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"total":null})", "invalid type: null, expected u64 at line 1 column 13"},
      {R"({"total":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"total":2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 12"},
      {R"({"bundles":[5]})", "invalid type: integer `5`, expected struct BundleDef at line 1 column 13"},
      {R"({"bundles":[{},{"plugins":[{"pluginRef":7}]}]})",
       "invalid type: integer `7`, expected a string at line 1 column 41"},
      {R"("x")", "invalid type: string \"x\", expected struct BundlesIndexResponse at line 1 column 3"},
  };
  model_test::expect_outcomes(parse_bundles_index, cases);
}

// Both verdict flags default to null rather than false, and items default to an empty list.
constexpr std::string_view kNoVerdict = R"({"items":[],"all_compatible":null,"has_blocking_conflict":null})";

TEST(BundleCompatResp, ReadsVerdictsAndConflicts) {
  // The same body is also given positionally below. An item is [plugin_ref, compatible, conflicts]
  // and a conflict is [conflictWith, reason, severity]. The one-element item ["q"] takes null and
  // an empty list for the rest.
  const std::string full =
      R"({"items":[{"plugin_ref":"p","compatible":false,"conflicts":[{"conflictWith":"x","reason":"r","severity":"high"}]},)"
      R"({"plugin_ref":"q","compatible":null,"conflicts":[]}],"all_compatible":false,"has_blocking_conflict":true})";
  const ReadCase cases[] = {
      {"{}", kNoVerdict},
      {"[]", kNoVerdict},
      {R"({"all_compatible":null})", kNoVerdict},
      {full, full},
      {R"([[["p",false,[["x","r","high"]]],["q"]],false,true])", full},
      // In the object form a conflict's reason and severity may be left out.
      {R"({"items":[{"plugin_ref":"p","conflicts":[{"conflictWith":"x"}]}]})",
       R"({"items":[{"plugin_ref":"p","compatible":null,"conflicts":[{"conflictWith":"x","reason":null,"severity":null}]}],)"
       R"("all_compatible":null,"has_blocking_conflict":null})"},
      {R"({"items":[{"plugin_ref":"p","conflicts":[["x",null,null]]}]})",
       R"({"items":[{"plugin_ref":"p","compatible":null,"conflicts":[{"conflictWith":"x","reason":null,"severity":null}]}],)"
       R"("all_compatible":null,"has_blocking_conflict":null})"},
  };
  model_test::expect_outcomes(parse_bundle_compat_resp, cases);
}

TEST(BundleCompatResp, RefusesBadBodies) {
  const ReadCase cases[] = {
      {R"({"has_blocking_conflict":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 30"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[]}x)", "trailing characters at line 1 column 13"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"items":[{"compatible":true}]})", "missing field `plugin_ref` at line 1 column 29"},
      {R"({"items":[[]]})", "invalid length 0, expected struct BundleCompatItem with 3 elements at line 1 column 12"},
      {R"({"items":[["p",null,[],1]]})", "trailing characters at line 1 column 24"},
      {R"({"items":[{"plugin_ref":"p","conflicts":null}]})",
       "invalid type: null, expected a sequence at line 1 column 44"},
      // The array form of a conflict needs all three elements.
      {R"({"items":[["p",null,[["x"]]]]})",
       "invalid length 1, expected struct BundleConflictInfo with 3 elements at line 1 column 26"},
      {R"({"items":[["p",null,[["x",null]]]]})",
       "invalid length 2, expected struct BundleConflictInfo with 3 elements at line 1 column 31"},
      {R"({"items":[["p",null,[["x",null,null,null]]]]})", "trailing characters at line 1 column 37"},
      {R"({"items":[["p",null,[{"reason":"r"}]]]})", "missing field `conflictWith` at line 1 column 35"},
      {"1", "invalid type: integer `1`, expected struct BundleCompatResp at line 1 column 1"},
  };
  model_test::expect_outcomes(parse_bundle_compat_resp, cases);
}

// reason and severity are written as explicit nulls, in the key order the reader accepts.
TEST(BundleConflictInfo, IsWrittenWithNullsForMissingTexts) {
  EXPECT_EQ(json::write_compact(BundleConflictInfo{.conflict_with = "x"}),
            R"({"conflictWith":"x","reason":null,"severity":null})");
}

TEST(BundleDefList, ReadsTheCacheText) {
  const std::string one_default =
      R"([{"id":"","name":"","description":"","tags":[],"mode":"","minZyqVersion":null,"maxZyqVersion":null,)"
      R"("recommendPreset":null,"version":null,"createTime":null,"plugins":[],"mcpServers":[],"skills":[]}])";
  // Unlike the response readers, the cache text must be a top-level array, so an object is
  // refused.
  const std::string cases[][2] = {
      {"[]", "[]"},
      {"[{}]\n", one_default},
      {"[[]]", one_default},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"[{},]", "trailing comma at line 1 column 5"},
      {"[{}] []", "trailing characters at line 1 column 6"},
      {R"([{},{"id":null}])", "invalid type: null, expected a string at line 1 column 14"},
  };
  // Each outcome is compared as text: the compact JSON of the list read, or else the error
  // message.
  for (const auto& c : cases) {
    EXPECT_EQ(model_test::outcome_of(read_bundle_def_list(c[0])), c[1]) << c[0];
  }
}

TEST(BundleDefList, IsWrittenAsOneCompactArray) {
  EXPECT_EQ(bundle_list_to_json({}), "[]");
  // The second bundle sets a plugin, so the round trip checks a nested list and not only the
  // top-level ids.
  const std::vector<BundleDef> two = {{.id = "a"}, {.id = "b", .plugins = {{.plugin_ref = "p"}}}};
  // The list writer must join the compact forms of its bundles with commas and no spaces.
  EXPECT_EQ(bundle_list_to_json(two), "[" + json::write_compact(two[0]) + "," + json::write_compact(two[1]) + "]");
  auto read = read_bundle_def_list(bundle_list_to_json(two));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, two);
}

}  // namespace
}  // namespace zyq
