// Shortest round-trip doubles in the writer's one layout.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "json/float_format.h"

namespace zyq::json {
namespace {

TEST(JsonFloatFormat, Layout) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Integral values keep a trailing .0 and print in full up to 1234567890123456.0. From 1e16
  // upward they switch to an exponent. Small values stay plain down to 0.000012 and switch to an
  // exponent at 1e-6. Exponents carry no plus sign or leading zeros, and the non-finite values
  // print as NaN and -inf.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {80.0, "80.0"},
      {1e3, "1000.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text);
  }
}

TEST(JsonFloatFormat, ReadsBackAsTheSameValue) {
  // A fixed seed keeps the run repeatable, and copying raw 64-bit patterns into a double reaches
  // every exponent, subnormals included.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Non-finite patterns are skipped, since a NaN never compares equal to itself.
    if (!std::isfinite(value)) continue;
    std::string text = format_double(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace zyq::json
