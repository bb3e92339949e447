// Syntax failures of the text and bytes readers: message and position.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

struct SyntaxCase {
  std::string_view input;
  std::string_view error;
};

// A successful read maps to "(read)", so a case that unexpectedly parses shows up as a mismatch
// with its expected message.
std::string read_error(std::string_view input) {
  auto result = read_text<nlohmann::json>(input);
  return result ? "(read)" : result.error();
}

TEST(JsonReaderSyntax, FailuresPointAtTheOffendingByte) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"{\"id\":\"\\u12\"}", "invalid escape at line 1 column 12"},
      {"\"\\uD800\\u1x\"", "invalid escape at line 1 column 11"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-2e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"{\n  \"a\": [1,\n    x]\n}", "expected value at line 3 column 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.input), c.error) << "input: " << c.input;
  }
}

TEST(JsonReaderSyntax, OnlyJsonWhitespaceSurroundsTheValue) {
  // Space, tab, carriage return and line feed may surround the value.
  EXPECT_EQ(read_text<nlohmann::json>(" \t\r\n[1] \n  "), nlohmann::json::array({1}));
  // A form feed or a non-breaking space is no whitespace.
  EXPECT_EQ(read_error("\f1"), "expected value at line 1 column 1");
  // The failure points at the first of the two trailing bytes, column 2.
  EXPECT_EQ(read_error("1\xC2\xA0"), "trailing characters at line 1 column 2");
}

TEST(JsonReaderSyntax, ValidEscapesDecode) {
  // The escaped surrogate pair combines into one four-byte UTF-8 character rather than two
  // separate code points.
  auto text = read_text<std::string>(R"("\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(JsonReaderSyntax, BytesMustHoldUtf8Strings) {
  // The text reader trusts its input; the bytes reader checks every string it keeps.
  EXPECT_EQ(read_bytes<std::string>("\"a\xFF\"").error(), "invalid unicode code point at line 1 column 4");
  EXPECT_EQ(read_bytes<nlohmann::json>("{\"k\xC3\":1}").error(), "invalid unicode code point at line 1 column 5");
  EXPECT_EQ(read_bytes<nlohmann::json>("[\"\xED\xA0\x80\"]").error(), "invalid unicode code point at line 1 column 6");
  EXPECT_TRUE(read_bytes<std::string>("\"\xE4\xB8\xAD\xE6\x96\x87\""));
  // The bytes reader does not skip a byte-order mark either.
  EXPECT_EQ(read_bytes<nlohmann::json>("\xEF\xBB\xBF[]").error(), "expected value at line 1 column 1");
}

// Builds depth opening brackets followed by as many closing ones, so 2 gives [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReaderSyntax, NestingStopsAtTheHundredTwentyEighthLevel) {
  EXPECT_TRUE(read_text<nlohmann::json>(nested_arrays(127)));
  // The 128th bracket itself trips the limit, so deeper input reports the same column 128.
  EXPECT_EQ(read_text<nlohmann::json>(nested_arrays(128)).error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_text<nlohmann::json>(nested_arrays(129)).error(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each level here is five bytes, so the 128th opening brace sits at 127 × 5 + 1 = 636. The input
  // is never closed, yet the limit is hit before its end.
  EXPECT_EQ(read_text<nlohmann::json>(objects).error(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReaderSyntax, RecordsListsAndGenericValuesShareTheLimit) {
  // The record is the first level, its list the second, the generic value the rest.
  auto bag_with_grid_depth = [](int extra) {
    return "{\"extra\":" + nested_arrays(extra) + "}";
  };
  // The prefix {"extra": is nine bytes, so the 127th bracket sits at column 9 + 127 = 136, which
  // is the 128th level when the record is counted.
  EXPECT_TRUE(read_text<json_test::Bag>(bag_with_grid_depth(126)));
  EXPECT_EQ(read_text<json_test::Bag>(bag_with_grid_depth(127)).error(),
            "recursion limit exceeded at line 1 column 136");
  std::string pages = "{\"featured\":null,\"plugins\":[";
  // A list of records inside a record stays well within the limit.
  EXPECT_TRUE(read_text<json_test::Page>(pages + "{\"id\":\"a\",\"topics\":[]}]}"));
}

TEST(JsonReaderSyntax, UndeclaredValuesAreSkippedAtAnyDepth) {
  // An undeclared key's value is skipped without the 128-level limit, so 100000 nested arrays
  // still read.
  std::string deep = "{\"id\":\"a\",\"name\":\"b\",\"x\":" + nested_arrays(100000) + "}";
  auto manifest = read_text<json_test::Manifest>(deep);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->name, "b");

  std::string objects;
  // Objects and arrays alternate for 100000 levels with scalars at the bottom. The declared name
  // after the skipped value must still be read.
  for (int i = 0; i < 50000; ++i) objects += "{\"k\":[";
  objects += "1,\"s\\u00e9\",true,null,-1.5e3";
  for (int i = 0; i < 50000; ++i) objects += "]}";
  EXPECT_TRUE(read_text<json_test::Manifest>("{\"id\":\"a\",\"deep\":" + objects + ",\"name\":\"b\"}"));
}

TEST(JsonReaderSyntax, SkippedValuesStillFollowTheSyntax) {
  // Skipping reports some failures differently from reading. A trailing comma in a skipped list
  // gives "expected value", and in a skipped object "key must be a string". "1." followed by a
  // brace is an invalid number at the brace rather than an early end.
  const SyntaxCase cases[] = {
      {R"({"x":[1,],"id":"a","name":"b"})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"id":"a","name":"b"})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u12"})", "invalid escape at line 1 column 11"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":{"a":)", "EOF while parsing a value at line 1 column 10"},
      {"{\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto result = read_text<json_test::Manifest>(c.input);
    // Each case must fail rather than be skipped silently.
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), c.error) << "input: " << c.input;
  }
  // Numbers beyond the double range and lone surrogates pass in a skipped value.
  EXPECT_TRUE(read_text<json_test::Manifest>(R"({"x":[1e999,"\udc00"],"id":"a","name":"b"})"));
}

}  // namespace
}  // namespace zyq::json
