/*
 * Checks the strict UTF-8 check against valid text and against stray, overlong, surrogate,
 * out-of-range and cut-short sequences. It also checks that utf8_file_text returns valid file text
 * unchanged and turns any other bytes into an error message.
 */
#include <gtest/gtest.h>

#include "json/utf8.h"

namespace zyq::json {
namespace {

TEST(JsonUtf8, StrictValidation) {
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
  }
}

TEST(JsonUtf8, FileTextRejectsOtherEncodings) {
  EXPECT_EQ(utf8_file_text("{\"a\":\"\xE4\xB8\xAD\"}").value(), "{\"a\":\"\xE4\xB8\xAD\"}");
  // The MCP file reader reports this same message as its IO error.
  EXPECT_EQ(utf8_file_text("{\"a\":\"\xD6\xD0\"}").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace zyq::json
