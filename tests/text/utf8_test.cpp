#include "text/utf8.h"

#include <gtest/gtest.h>

namespace zyq::text {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text longer than eight bytes", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBF{}", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\x80", false},
      {"abcdefgh\xFF", false},
      {"\xC0\xAF", false},          // overlong slash
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE4\xB8", false},          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    // The repair leaves exactly the valid texts alone.
    EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8, FileTextRejectsOtherEncodings) {
  EXPECT_EQ(utf8_file_text("{\"a\":\"\xE4\xB8\xAD\"}").value(), "{\"a\":\"\xE4\xB8\xAD\"}");
  EXPECT_EQ(utf8_file_text("{\"a\":\"\xD6\xD0\"}").error(), "stream did not contain valid UTF-8");
}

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
}  // namespace zyq::text
