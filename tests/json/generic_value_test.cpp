// Generic values read from text: number kinds, duplicate keys, round trips.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "json/json.h"

namespace zyq::json {
namespace {

using nlohmann::json;

TEST(JsonGenericValue, NumberKinds) {
  struct Case {
    std::string_view token;
    json::value_t type;
    std::string_view written;
  };
  // Integer tokens that fit a 64-bit unsigned value read as unsigned, and negative ones that fit a
  // 64-bit signed value read as signed. One past either limit, any fraction or exponent, and "-0"
  // all read as floating point. So 18446744073709551616 becomes 1.8446744073709552e19, and 1e-400
  // underflows to 0.0 instead of failing.
  const Case cases[] = {
      {"5", json::value_t::number_unsigned, "5"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e19"},
      {"-5", json::value_t::number_integer, "-5"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e18"},
      {"-0", json::value_t::number_float, "-0.0"},
      {"1.0", json::value_t::number_float, "1.0"},
      {"1e3", json::value_t::number_float, "1000.0"},
      {"1E+2", json::value_t::number_float, "100.0"},
      {"2.5e-3", json::value_t::number_float, "0.0025"},
      {"0e999999999999", json::value_t::number_float, "0.0"},
      {"1e-400", json::value_t::number_float, "0.0"},
      {"123456789012345678901234567890", json::value_t::number_float, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto value = read_text<json>(c.token);
    ASSERT_TRUE(value) << c.token << ": " << value.error();
    EXPECT_EQ(value->type(), c.type) << c.token;
    EXPECT_EQ(write_compact(*value), c.written) << c.token;
  }
}

TEST(JsonGenericValue, DoublesSurviveAWriteAndARead) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> moderate(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    // Each round tries a raw bit pattern, which spans every exponent, and a value from the
    // moderate range, which exercises the plain decimal layouts.
    double values[2];
    std::memcpy(&values[0], &bits, sizeof(double));
    values[1] = moderate(random);
    for (double value : values) {
      if (!std::isfinite(value)) continue;
      // The writer's text must read back to the identical double.
      std::string text = write_compact(json(value));
      auto back = read_text<json>(text);
      ASSERT_TRUE(back) << text << ": " << back.error();
      EXPECT_EQ(back->get<double>(), value) << text;
    }
  }
}

TEST(JsonGenericValue, LaterDuplicateKeyWins) {
  // The last "a" replaces the first, and inside "b" the array for "c" replaces the number, so
  // repeats in a generic value raise no error.
  auto value = read_text<json>(R"({"a":1,"b":{"c":1,"c":[2]},"a":"last"})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(write_compact(*value), R"({"a":"last","b":{"c":[2]}})");
}

TEST(JsonGenericValue, RoundTripsThroughBothLayouts) {
  const std::string_view text =
      R"({"z":[1,-1,0.5,true,false,null,"s\"\\\u0001/中"],"a":{"nested":{"empty":{},"list":[]}},"n":1e3})";
  auto value = read_bytes<json>(text);
  ASSERT_TRUE(value) << value.error();
  std::string compact = write_compact(*value);
  // The compact layout lists keys in sorted order and writes 1e3 as 1000.0. It escapes the quote,
  // the backslash and U+0001, but leaves the slash and non-ASCII text as they are.
  EXPECT_EQ(compact,
            R"({"a":{"nested":{"empty":{},"list":[]}},"n":1000.0,"z":[1,-1,0.5,true,false,null,"s\"\\\u0001/中"]})");
  // Both layouts must read back to a value equal to the one read from the original bytes.
  EXPECT_EQ(read_text<json>(write_pretty(*value)), *value);
  EXPECT_EQ(read_text<json>(compact), *value);
}

TEST(JsonGenericValue, ValuesAndOptionalsAtTheTop) {
  EXPECT_EQ(read_text<std::optional<std::string>>("null").value(), std::nullopt);
  EXPECT_EQ(read_text<std::optional<std::string>>(" \"x\" ").value(), "x");
  // The position is the number's last digit, column 5.
  EXPECT_EQ(read_text<std::uint16_t>("65536").error(), "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(read_value<json>(json{{"k", 1}}).value(), (json{{"k", 1}}));
}

}  // namespace
}  // namespace zyq::json
