/*
 * Tests reading a plugin manifest and writing it back as its pretty file. id and name are
 * required. When their keys are absent, the other seven fields default to empty text, except that
 * enabled defaults to true and type to plugin. The reader takes a keyed object with keys in any
 * order, or a positional array that gives at least id and name and no more than nine elements.
 * Writing keeps only those nine keys.
 */
#include "model/plugin_manifest.h"

#include <gtest/gtest.h>

#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

constexpr std::string_view kOnlyIdAndName =
    R"({"id":"a","name":"A","description":"","github_repo":"","current_version":"","enabled":true,"type":"plugin","author":"","homepage":""})";
constexpr std::string_view kFull =
    R"({"id":"a","name":"A","description":"d","github_repo":"o/r","current_version":"1.0.0","enabled":false,"type":"agent-core","author":"me","homepage":"https://h"})";

TEST(PluginManifest, ReadsBothFormsWithDefaults) {
  // Whitespace before and after the object is allowed.
  const ReadCase cases[] = {
      {R"({"id":"a","name":"A"})", kOnlyIdAndName},
      {R"(["a","A"])", kOnlyIdAndName},
      {" \r\n\t{\"id\":\"a\",\"name\":\"A\"}\n  ", kOnlyIdAndName},
      // Keys in any order; undeclared ones skipped whatever their value.
      {R"({"homepage":"https://h","author":"me","type":"agent-core","enabled":false,"current_version":"1.0.0",
          "github_repo":"o/r","description":"d","name":"A","id":"a","extra":{"deep":[1,{"x":null}]},"Enabled":1})",
       kFull},
      {R"(["a","A","d","o/r","1.0.0",false,"agent-core","me","https://h"])", kFull},
  };
  model_test::expect_outcomes(parse_plugin_manifest, cases);
}

TEST(PluginManifest, RefusesWhatTheFormsDoNotAllow) {
  // Ten positional elements are one past the nine fields, so the tenth is refused as trailing.
  // Empty input fails at column 0, while a bare string fails as the wrong type for a manifest.
  const ReadCase cases[] = {
      {R"({"name":"A"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"a"})", "missing field `name` at line 1 column 10"},
      {R"({"ID":"a","name":"A"})", "missing field `id` at line 1 column 21"},
      {R"(["a"])", "invalid length 1, expected struct PluginManifest with 9 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct PluginManifest with 9 elements at line 1 column 2"},
      {R"(["a","A","","","",true,"plugin","","",""])", "trailing characters at line 1 column 39"},
      {R"({"id":"a","name":"A","enabled":"false"})",
       "invalid type: string \"false\", expected a boolean at line 1 column 38"},
      {R"({"id":"a","name":"A","enabled":0})", "invalid type: integer `0`, expected a boolean at line 1 column 32"},
      // A default applies only to an absent key, never to null.
      {R"({"id":"a","name":"A","enabled":null})", "invalid type: null, expected a boolean at line 1 column 35"},
      {R"({"id":"a","name":"A","type":null})", "invalid type: null, expected a string at line 1 column 32"},
      {R"({"id":"a","name":"A","name":"A"})", "duplicate field `name` at line 1 column 27"},
      {R"({"id":"a","name":"A",})", "trailing comma at line 1 column 22"},
      {R"({"id":"a","name":"A"}{"id":"b","name":"B"})", "trailing characters at line 1 column 22"},
      {"\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"A\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("a")", "invalid type: string \"a\", expected struct PluginManifest at line 1 column 3"},
  };
  model_test::expect_outcomes(parse_plugin_manifest, cases);
}

TEST(PluginManifest, IsWrittenAsTheWholePrettyFile) {
  // Only enabled differs from its default, so the output shows that every default is written out
  // rather than left out.
  PluginManifest manifest{.id = "demo", .name = "演示", .enabled = false};
  // The file form uses a two-space indent and a space after each colon, with no trailing newline.
  EXPECT_EQ(serialize_plugin_manifest(manifest),
            "{\n"
            "  \"id\": \"demo\",\n"
            "  \"name\": \"演示\",\n"
            "  \"description\": \"\",\n"
            "  \"github_repo\": \"\",\n"
            "  \"current_version\": \"\",\n"
            "  \"enabled\": false,\n"
            "  \"type\": \"plugin\",\n"
            "  \"author\": \"\",\n"
            "  \"homepage\": \"\"\n"
            "}");
}

TEST(PluginManifest, WritingBackKeepsOnlyTheNineKeys) {
  // keywords and main are unknown keys that the reader skips, so they do not survive the write.
  auto read = parse_plugin_manifest(R"({"id":"a","name":"A","enabled":false,"keywords":["x"],"main":"index.js"})");
  ASSERT_TRUE(read) << read.error();
  const std::string file = serialize_plugin_manifest(*read);
  EXPECT_EQ(file.find("keywords"), std::string::npos);
  EXPECT_EQ(file.find("main"), std::string::npos);
  // enabled false is checked because false is not the default and must be kept through the round
  // trip.
  EXPECT_NE(file.find("\"enabled\": false"), std::string::npos);
  // Reading the written file must give the same outcome as the first read, so parsing and
  // serializing agree on the nine keys.
  EXPECT_EQ(model_test::outcome_of(parse_plugin_manifest(file)), model_test::outcome_of(read));
}

}  // namespace
}  // namespace zyq
