#include "text/truncate_chars.h"

#include <gtest/gtest.h>

namespace zyq::text {
namespace {

// Checks truncate_chars and first_characters against one table of texts and limits counted in
// characters, not bytes.
TEST(TruncateChars, CutsByCharactersNeverInsideOne) {
  const std::string two_hundred(200, 'a');
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  // "安装失败了" with n=3 keeps three three-byte characters and adds the mark. A text exactly n
  // characters long stays as it is, and n=0 on a non-empty text leaves only the mark.
  const Case cases[] = {
      {two_hundred, 200, two_hundred},
      {two_hundred + "b", 200, two_hundred + "…"},
      {"安装失败了", 3, "安装失…"},
      {"安装失败", 4, "安装失败"},
      {"", 0, ""},
      {"x", 0, "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text;
    // The plain cut is the same text without the mark.
    std::string kept = c.expected;
    // The mark takes three bytes in UTF-8; removing them gives the cut that first_characters must
    // return.
    if (kept.ends_with("…")) kept.resize(kept.size() - std::string_view("…").size());
    EXPECT_EQ(first_characters(c.text, c.n), kept) << c.text;
  }
}

}  // namespace
}  // namespace zyq::text
