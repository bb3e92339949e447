#include "inventory/path_text.h"

#include <gtest/gtest.h>

namespace zyq::inventory {
namespace {

TEST(LossyUtf8, EachBrokenRunBecomesOneReplacementCharacter) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"plain/中文", "plain/中文"},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xe6\x97", "\uFFFD"},                  // a sequence cut short
      {"\xe6\x97x", "\uFFFDx"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is no prefix of anything valid
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // an overlong form
      {"\xf0\x9f\x98\x80\xf0\x9f\x98", "\U0001F600\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zyq::inventory
