// The compact and pretty layouts, string escaping and generic values.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

using nlohmann::json;

TEST(JsonWriter, RecordsInBothLayouts) {
  // description, enabled and type keep their initializers and are still written. Non-ASCII text is
  // written unescaped.
  json_test::Manifest manifest{.id = "demo", .name = "演示", .homepage = std::nullopt};
  EXPECT_EQ(write_compact(manifest),
            R"({"id":"demo","name":"演示","description":"","enabled":true,"type":"plugin","homepage":null})");
  // Pretty layout uses a two-space indent and ": " after each key, with no newline after the
  // closing brace.
  EXPECT_EQ(write_pretty(manifest),
            "{\n"
            "  \"id\": \"demo\",\n"
            "  \"name\": \"演示\",\n"
            "  \"description\": \"\",\n"
            "  \"enabled\": true,\n"
            "  \"type\": \"plugin\",\n"
            "  \"homepage\": null\n"
            "}");
}

TEST(JsonWriter, NestedRecordsListsAndEmptyContainers) {
  json_test::Page page;
  page.total = 2;
  page.plugins.push_back({.id = "a", .stars = 5, .topics = {"x", "y"}});
  page.plugins.push_back({.id = "b"});
  // The second item never sets stars, so it writes null, and its empty topics writes [].
  EXPECT_EQ(write_compact(page),
            R"({"total":2,"plugins":[{"id":"a","stars":5,"topics":["x","y"]},{"id":"b","stars":null,"topics":[]}],"featured":null})");
  EXPECT_EQ(write_pretty(page),
            "{\n"
            "  \"total\": 2,\n"
            "  \"plugins\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"stars\": 5,\n"
            "      \"topics\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"stars\": null,\n"
            "      \"topics\": []\n"
            "    }\n"
            "  ],\n"
            "  \"featured\": null\n"
            "}");
  // An empty list as the last member ends without a comma, then the brace, then nothing.
  EXPECT_TRUE(write_pretty(json_test::Item{.id = "c"}).ends_with("\"topics\": []\n}"));
  // Empty containers stay on one line in the pretty layout as well.
  EXPECT_EQ(write_compact(std::vector<json_test::Item>{}), "[]");
  EXPECT_EQ(write_pretty(std::vector<json_test::Item>{}), "[]");
  EXPECT_EQ(write_pretty(std::map<std::string, std::string>{}), "{}");
}

TEST(JsonWriter, KeysLeftOutOnlyWhereDeclared) {
  json_test::UpdateInfo info{.available = false, .latest_version = std::nullopt, .changelog = {}};
  // Without omit_if_none, latest_version shows as null. expected_sha256 appears only once it holds
  // a value.
  EXPECT_EQ(write_compact(info), R"({"available":false,"latest_version":null,"changelog":[]})");
  info.expected_sha256 = "ab";
  EXPECT_EQ(write_compact(info), R"({"available":false,"latest_version":null,"changelog":[],"expected_sha256":"ab"})");
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c\td", R"("a\"b\\c\td")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"中文 ✓ 😀", "\"中文 ✓ 😀\""},
      {R"(C:\Users\me)", R"("C:\\Users\\me")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(std::string(c.text)), c.written);
  }
}

// Texts from outside (errors, links) reach the page even when some of their
// bytes are not UTF-8: each broken-off sequence becomes one U+FFFD and the
// byte that broke it is read again.
TEST(JsonWriter, QuotedTextShowsBrokenBytesAsReplacement) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain \"q\"\n", R"("plain \"q\"\n")"},
      {"a\xff", "\"a\uFFFD\""},
      {"\x80\x80", "\"\uFFFD\uFFFD\""},
      {"\xe2\x82" "A", "\"\uFFFDA\""},
      {"\xe0\x80", "\"\uFFFD\uFFFD\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98", "\"\U0001F600\uFFFD\""},
      {"\x01\xc3", "\"\\u0001\uFFFD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.written) << c.text;
    // The same bytes as a generic value that skipped the repair would hold.
    EXPECT_EQ(quoted_text(c.text),
              json(std::string(c.text)).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(JsonWriter, GenericObjectsSortTheirKeys) {
  json payload = json::object();
  payload["phase"] = "compat_warn";
  payload["message"] = "m";
  payload["npm_name"] = "n";
  // Inserted as phase, message, npm_name, but written in sorted key order.
  EXPECT_EQ(write_compact(payload), R"({"message":"m","npm_name":"n","phase":"compat_warn"})");
  json bytes_order = json::object();
  bytes_order["b"] = 1;
  bytes_order["B"] = 2;
  bytes_order["é"] = 3;
  bytes_order["a"] = 4;
  // Sorting is by bytes: "B" (0x42) comes before "a" (0x61), and "é", whose first UTF-8 byte is
  // above 0x7F, comes last.
  EXPECT_EQ(write_compact(bytes_order), R"({"B":2,"a":4,"b":1,"é":3})");
  EXPECT_EQ(write_pretty(json{{"a", json::array()}, {"b", {1, 2}}, {"c", json::object()}}),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}");
}

TEST(JsonWriter, GenericNumbers) {
  // Doubles always carry a fraction or an exponent (1000.0, -0.0, 1e20, 1.5e-7). Integers, up to
  // the largest uint64, print as plain digits.
  EXPECT_EQ(write_compact(json::array({1000.0, 1.5, -0.0, 1e20, 1.5e-7, 7, -7, 18446744073709551615ULL})),
            "[1000.0,1.5,-0.0,1e20,1.5e-7,7,-7,18446744073709551615]");
  // A non-finite double has no JSON form and is written as null.
  EXPECT_EQ(write_compact(json(std::numeric_limits<double>::infinity())), "null");
}

}  // namespace
}  // namespace zyq::json
