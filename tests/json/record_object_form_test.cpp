// Records in the object form: key matching, defaults, missing and duplicate
// keys, undeclared keys, and where each failure points.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

using json_test::Manifest;
using json_test::Settings;

struct FailureCase {
  std::string_view input;
  std::string_view error;
};

TEST(JsonRecordObjectForm, ReadsKeysInAnyOrderAndFillsDefaults) {
  // Keys come in any order, an undeclared key with nested values is skipped, and install_registry
  // falls back to the empty string.
  auto settings = read_text<Settings>(
      R"({"server_port": 2222, "backup_before_update": false, "plugin_directory": "/p",
          "proxy_base_url": "https://proxy", "auto_check_updates": false, "unknown": {"deep": [1, {"x": null}]}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->proxy_base_url, "https://proxy");
  EXPECT_EQ(settings->plugin_directory, "/p");
  EXPECT_FALSE(settings->auto_check_updates);
  EXPECT_FALSE(settings->backup_before_update);
  EXPECT_EQ(settings->install_registry, "");
  EXPECT_EQ(settings->server_port, 2222);

  // Only id and name are required in Manifest; the other fields keep their defaults, and homepage
  // stays empty.
  auto manifest = read_text<Manifest>(R"({"id":"a","name":"A"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->description, "");
  EXPECT_TRUE(manifest->enabled);
  EXPECT_EQ(manifest->type, "plugin");
  EXPECT_FALSE(manifest->homepage.has_value());
}

TEST(JsonRecordObjectForm, AnEmptyObjectReadsWhenNothingIsRequired) {
  // Every Page field is optional, so {} reads with total, featured and plugins all empty.
  auto page = read_text<json_test::Page>("{}");
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->total.has_value());
  EXPECT_TRUE(page->plugins.empty());
  EXPECT_FALSE(page->featured.has_value());
}

TEST(JsonRecordObjectForm, FailuresAndTheirPositions) {
  // Missing fields point at the closing brace, such as column 21 in the uppercase-key case.
  // Duplicates point at the second key's closing quote, column 25 where the second "id" ends. A
  // wrong scalar points at its last byte, such as the l of null at column 10. A wrong container
  // points at the byte before it: the colon at column 6 or the space at 7. A record given a
  // string, number or null names the struct it expected.
  const FailureCase cases[] = {
      // The first required key in declaration order, at the closing brace.
      {"{}", "missing field `proxy_base_url` at line 1 column 2"},
      {R"({"auto_check_updates":true,"backup_before_update":true,"proxy_base_url":""})",
       "missing field `plugin_directory` at line 1 column 75"},
      {"{\n  \"id\": \"a\"\n}", "missing field `name` at line 3 column 1"},
      // Keys match byte for byte.
      {R"({"ID":"a","name":"b"})", "missing field `id` at line 1 column 21"},
      // A declared key named twice, even with the same value, at the second one's closing quote.
      {R"({"id":"a","name":"b","id":"a"})", "duplicate field `id` at line 1 column 25"},
      {R"({"id":"a","homepage":null,"homepage":"h","name":"b"})", "duplicate field `homepage` at line 1 column 36"},
      {R"({"id":"a","id" :"a"})", "duplicate field `id` at line 1 column 15"},
      // null is no text, whether the key is required or has a default.
      {R"({"id":null,"name":"b"})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","name":"b","description":null})", "invalid type: null, expected a string at line 1 column 39"},
      {R"({"id":"a","name":"b","enabled":"false"})",
       "invalid type: string \"false\", expected a boolean at line 1 column 38"},
      {R"({"id":"a","name":"b","enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 32"},
      // Containers where a scalar belongs point at the byte before them.
      {R"({"id":["a"],"name":"b"})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id": {},"name":"b"})", "invalid type: map, expected a string at line 1 column 7"},
      // A record in the wrong kind of value.
      {"\"text\"", "invalid type: string \"text\", expected struct Manifest at line 1 column 6"},
      {"17", "invalid type: integer `17`, expected struct Manifest at line 1 column 2"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      // A byte-order mark is not skipped.
      {"\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"b\"}", "expected value at line 1 column 1"},
      // What follows the record.
      {"{\"id\":\"a\",\"name\":\"b\"}{}", "trailing characters at line 1 column 22"},
      {"{\"id\":\"a\",\"name\":\"b\",}", "trailing comma at line 1 column 22"},
  };
  for (const auto& c : cases) {
    // Inputs starting with {"auto, or equal to {}, are read as Settings and all others as
    // Manifest, so each expected message names the right record and field.
    std::string error = c.input.starts_with("{\"auto") || c.input == "{}" ? read_text<Settings>(c.input).error()
                                                                         : read_text<Manifest>(c.input).error();
    EXPECT_EQ(error, c.error) << "input: " << c.input;
  }
}

TEST(JsonRecordObjectForm, UndeclaredKeysMayRepeat) {
  // Unlike a declared key, the undeclared x may appear three times without a duplicate error,
  // whatever its values.
  auto manifest = read_text<Manifest>(R"({"x":1,"id":"a","x":[2],"name":"b","x":{"y":3}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->id, "a");
}

TEST(JsonRecordObjectForm, EscapedKeysAreDecodedBeforeMatching) {
  auto manifest = read_text<Manifest>(R"({"\u0069d":"a","n\u0061me":"b"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->id, "a");
  EXPECT_EQ(manifest->name, "b");
}

TEST(JsonRecordObjectForm, WhitespaceAfterTheValueIsAllowed) {
  EXPECT_TRUE(read_text<Manifest>("{\"id\":\"a\",\"name\":\"b\"}\n   \r\n\t"));
  EXPECT_EQ(read_text<Manifest>("{\"id\":\"a\",\"name\":\"b\"}\n  x").error(),
            "trailing characters at line 2 column 3");
}

TEST(JsonRecordObjectForm, NullReadsAsTheDefaultWhereDeclared) {
  // For name and body in Release, null reads as the empty string, whereas in Manifest a null
  // description fails with a type error.
  auto release = read_bytes<json_test::Release>(R"({"tag_name":"v1","name":null,"body":null})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->name, "");
  EXPECT_EQ(release->body, "");
  // null stands for a value, not for an absent key.
  EXPECT_EQ(read_bytes<json_test::Release>(R"({"tag_name":"v1"})").error(), "missing field `name` at line 1 column 17");
  // The truncated nul fails at the brace, column 28, the byte where another identifier letter was
  // expected.
  EXPECT_EQ(read_bytes<json_test::Release>(R"({"tag_name":"v1","name":nul})").error(),
            "expected ident at line 1 column 28");
  EXPECT_EQ(read_bytes<json_test::Release>(R"({"tag_name":"v1","name":5})").error(),
            "invalid type: integer `5`, expected a string at line 1 column 25");
}

TEST(JsonRecordObjectForm, NestedRecordsNameThemselves) {
  // Failures inside nested records name the inner record, Item, and their columns count from the
  // start of the whole input. A negative or fractional total fails against usize.
  const FailureCase cases[] = {
      {R"({"plugins":[{"id":"a"},3]})", "invalid type: integer `3`, expected struct Item at line 1 column 24"},
      {R"({"plugins":[{"stars":1}]})", "missing field `id` at line 1 column 23"},
      {R"({"plugins":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"plugins":[{"id":"a","topics":[1]}]})", "invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"({"featured":{"id":"a","id":"b"}})", "duplicate field `id` at line 1 column 26"},
      {R"({"total":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"total":2.5})", "invalid type: floating point `2.5`, expected usize at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_bytes<json_test::Page>(c.input).error(), c.error) << "input: " << c.input;
  }
  auto page = read_bytes<json_test::Page>(
      R"({"total":null,"featured":{"id":"f","stars":null},"plugins":[{"id":"a","stars":5,"topics":["t"]},["b",null]]})");
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->total.has_value());
  ASSERT_TRUE(page->featured.has_value());
  EXPECT_EQ(page->featured->id, "f");
  ASSERT_EQ(page->plugins.size(), 2u);
  EXPECT_EQ(page->plugins[0].stars, 5u);
  EXPECT_EQ(page->plugins[0].topics, std::vector<std::string>{"t"});
  EXPECT_EQ(page->plugins[1].id, "b");
  EXPECT_FALSE(page->plugins[1].stars.has_value());
}

}  // namespace
}  // namespace zyq::json
