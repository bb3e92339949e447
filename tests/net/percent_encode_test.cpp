#include "net/percent_encode.h"

#include <string>

#include <gtest/gtest.h>

namespace zyq::net {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"@scope/name", "%40scope%2Fname"},
      {"a b+c&d=e?f#g", "a%20b%2Bc%26d%3De%3Ff%23g"},
      {"100%", "100%25"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(percent_encode(given), expected) << given;
}

}  // namespace
}  // namespace zyq::net
