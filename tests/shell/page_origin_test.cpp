#include "shell/page_origin.h"

#include <gtest/gtest.h>

namespace zyq::shell {
namespace {

TEST(PageOrigin, OnlyThePagesOwnOriginPasses) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"zyq://localhost", true},
      {"zyq://localhost/", true},
      {"zyq://localhost/index.html", true},
      {"zyq://localhost/?x=1", true},
      {"zyq://localhost#top", true},
      {"zyq://localhost.example/", false},
      {"zyq://localhost:8080/", false},
      {"zyq://user@localhost/", false},
      {"zyq://other/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:5173/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_origin_uri(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace zyq::shell
