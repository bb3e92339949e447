#include "runtime/open_external.h"

#include <gtest/gtest.h>

namespace zyq::runtime {
namespace {

TEST(OpenExternal, OnlyWebAddressesPass) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://example.invalid/docs", "https://example.invalid/docs"},
      {" \u3000http://127.0.0.1:3081/?token=x\n", "http://127.0.0.1:3081/?token=x"},
      {"http://", "http://"},
      {"HTTP://example.invalid", std::nullopt},
      {"Https://example.invalid", std::nullopt},
      {"ftp://example.invalid", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"-http://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto checked = checked_external_url(c.url);
    if (c.opened) {
      ASSERT_TRUE(checked) << c.url;
      EXPECT_EQ(*checked, *c.opened);
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(format_updater_error(checked.error()), "其他错误: 仅允许打开 http(s) 链接");
    }
  }
  // Refused before anything is started.
  const auto refused = open_external("ftp://example.invalid");
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_updater_error(refused.error()), "其他错误: 仅允许打开 http(s) 链接");
}

}  // namespace
}  // namespace zyq::runtime
