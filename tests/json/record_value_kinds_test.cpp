// Value kinds inside records: integer ranges, floating point, texts, lists,
// maps and generic values.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

using json_test::Numbers;

// Wraps the token as the only key of a Numbers object and strips the expected position, so each
// case compares just the message. For u8 with 256 the text {"u8":256} is ten bytes, so the suffix
// names column 9, the digit 6.
std::string number_error(std::string_view key, std::string_view token) {
  std::string text = "{\"" + std::string(key) + "\":" + std::string(token) + "}";
  auto result = read_text<Numbers>(text);
  if (result) return "(read)";
  // Every number failure points at the number's last byte, just before the brace.
  std::string suffix = " at line 1 column " + std::to_string(text.size() - 1);
  // A message at any other column is returned whole with a marker, so the comparison fails and
  // shows the actual position.
  if (!result.error().ends_with(suffix)) return result.error() + " (position)";
  return result.error().substr(0, result.error().size() - suffix.size());
}

TEST(JsonRecordValueKinds, IntegersAtTheirLimits) {
  struct Case {
    std::string_view key;
    std::string_view token;
    std::string_view outcome;
  };
  // Integer fields reject any token read as floating point, even integral ones: 80.0, 1e2 shown as
  // 100.0, and -0 shown as -0.0. A token past 64-bit unsigned, or below 64-bit signed, already
  // reads as floating point, so u64 reports a type rather than a range. 9223372036854775808 reads
  // as an integer, so i64 reports an invalid value. An integer token is accepted for f64.
  const Case cases[] = {
      {"u8", "255", "(read)"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u16", "65535", "(read)"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u16", "-1", "invalid value: integer `-1`, expected u16"},
      {"u16", "80.0", "invalid type: floating point `80.0`, expected u16"},
      {"u16", "1e2", "invalid type: floating point `100.0`, expected u16"},
      {"u16", "-0", "invalid type: floating point `-0.0`, expected u16"},
      {"u16", "\"22\"", "invalid type: string \"22\", expected u16"},
      {"u16", "true", "invalid type: boolean `true`, expected u16"},
      {"u32", "4294967295", "(read)"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u64", "18446744073709551615", "(read)"},
      {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"u64", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
      {"u64", "-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected u64"},
      {"u64", "1e20", "invalid type: floating point `1e20`, expected u64"},
      {"count", "-1", "invalid value: integer `-1`, expected usize"},
      {"count", "0.5", "invalid type: floating point `0.5`, expected usize"},
      {"i64", "-9223372036854775808", "(read)"},
      {"i64", "9223372036854775807", "(read)"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"f64", "1", "(read)"},
      {"f64", "-1.5e-7", "(read)"},
      {"f64", "\"1\"", "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_error(c.key, c.token), c.outcome) << c.key << " = " << c.token;
  }
  auto limits = read_text<Numbers>(R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,
                                       "i64":-9223372036854775808,"f64":-1.5e-7})");
  ASSERT_TRUE(limits) << limits.error();
  EXPECT_EQ(limits->u8, 255);
  EXPECT_EQ(limits->u16, 65535);
  EXPECT_EQ(limits->u32, 4294967295u);
  EXPECT_EQ(limits->u64, 18446744073709551615u);
  EXPECT_EQ(limits->i64, INT64_MIN);
  EXPECT_EQ(limits->f64, -1.5e-7);
}

TEST(JsonRecordValueKinds, StringDescriptionsEscapeQuotesBackslashesAndControls) {
  auto result = read_text<Numbers>(R"({"u8":"a\"b\\c\td\u0001é"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid type: string \"a\\\"b\\\\c\\td\\u{1}é\", expected u8 at line 1 column 26");
}

TEST(JsonRecordValueKinds, MapsKeepTheLaterOfTwoEqualKeys) {
  // The later "A" replaces the earlier one. Map values must match the declared string type, and an
  // array in place of a map fails at the colon before it.
  auto bag = read_text<json_test::Bag>(R"({"env":{"A":"1","B":"2","A":"3"}})");
  ASSERT_TRUE(bag) << bag.error();
  EXPECT_EQ(bag->env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
  EXPECT_EQ(read_text<json_test::Bag>(R"({"env":{"A":1}})").error(),
            "invalid type: integer `1`, expected a string at line 1 column 13");
  EXPECT_EQ(read_text<json_test::Bag>(R"({"env":[]})").error(),
            "invalid type: sequence, expected a map at line 1 column 7");
}

TEST(JsonRecordValueKinds, GenericValuesTakeAnything) {
  // extra takes any value and equals the same text parsed by the library. grid's inner lists are
  // checked element by element and fail at -1's last byte, column 16.
  auto bag = read_text<json_test::Bag>(R"({"extra":{"b":[1,-2,3.5,"x",null,true]},"grid":[[1,2],[],[3]]})");
  ASSERT_TRUE(bag) << bag.error();
  EXPECT_EQ(bag->extra, nlohmann::json::parse(R"({"b":[1,-2,3.5,"x",null,true]})"));
  EXPECT_EQ(bag->grid, (std::vector<std::vector<std::uint32_t>>{{1, 2}, {}, {3}}));
  EXPECT_EQ(read_text<json_test::Bag>(R"({"grid":[[1],[-1]]})").error(),
            "invalid value: integer `-1`, expected u32 at line 1 column 16");
}

TEST(JsonRecordValueKinds, ListsOfRecordsAtTheTop) {
  // A top-level list may mix object-form and array-form Items.
  auto list = read_bytes<std::vector<json_test::Item>>(R"([{"id":"a"},["b",3,["t"]]])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].stars, 3u);
  EXPECT_EQ((*list)[1].topics, std::vector<std::string>{"t"});
  EXPECT_TRUE(read_bytes<std::vector<json_test::Item>>("  []  ")->empty());
  // At the top level the wrong container fails at column 0, since nothing has been consumed yet.
  // Inside a record, by contrast, the failure names the byte before the container.
  EXPECT_EQ(read_bytes<std::vector<json_test::Item>>("{}").error(),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(read_bytes<std::vector<json_test::Item>>("[{\"id\":\"a\"}] x").error(),
            "trailing characters at line 1 column 14");
}

}  // namespace
}  // namespace zyq::json
