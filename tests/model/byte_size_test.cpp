#include "model/byte_size.h"

#include <gtest/gtest.h>

namespace zyq {
namespace {

TEST(FormatByteSize, UnitsBoundariesAndHalfwayCases) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      // Exactly halfway: the even digit wins.
      {1280, "1.2 KB"},
      {1792, "1.8 KB"},
      // The unit changes at 2^20 bytes, not at the rounded value.
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1610612736, "1.50 GB"},
      {1ull << 40, "1024.00 GB"},
      {18446744073709551615ull, "17179869184.00 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace zyq
