#include "net/http_response.h"

#include <gtest/gtest.h>

#include "net/http_status.h"

namespace zyq::net {
namespace {

TEST(FindHeader, IgnoresLetterCaseAndTakesTheFirst) {
  HttpResponse response;
  response.headers = {{"content-type", "text/plain"}, {"x-zyq-signature", "first"}, {"X-ZYQ-SIGNATURE", "second"}};

  EXPECT_EQ(response.header("X-ZYQ-SIGNATURE"), "first");
  EXPECT_EQ(response.header("X-Zyq-Signature"), "first");
  EXPECT_EQ(response.header("Content-Type"), "text/plain");
  EXPECT_EQ(response.header("Content-Length"), std::nullopt);
  // A name is matched whole, never as a prefix.
  EXPECT_EQ(response.header("content"), std::nullopt);
  EXPECT_EQ(find_header({}, "anything"), std::nullopt);
}

TEST(StandardReasonPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(standard_reason_phrase(299), "");
  EXPECT_EQ(standard_reason_phrase(0), "");
}

}  // namespace
}  // namespace zyq::net
