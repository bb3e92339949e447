#include "net/request_sequence.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;

class RequestSequenceTest : public testing::Test {
 protected:
  RequestSequenceTest() {
    server_.route("GET", "/echo", [](const test::RecordedRequest& request) {
      return test::FakeReply{.body = request.query};
    });
    server_.route("GET", "/slow", test::FakeReply{.body = "slow", .delay = 400ms});
    server_.route("GET", "/silent", test::FakeReply{.body = "never", .delay = 60s});
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  test::DirectConnections direct_;
  test::FakeHttpServer server_;
};

TEST_F(RequestSequenceTest, RepliesComeInTheOrderStarted) {
  RequestSequence sequence{HttpClient()};
  EXPECT_FALSE(sequence.finish());
  for (int i = 0; i < 3; ++i) {
    sequence.start({.url = url("/echo?" + std::to_string(i))});
    EXPECT_TRUE(sequence.started());
    const HttpResult reply = sequence.finish();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, std::to_string(i));
    EXPECT_FALSE(sequence.started());
  }
  sequence.start({.url = "ftp://127.0.0.1/x"});
  const HttpResult refused = sequence.finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::UnsupportedScheme);
}

TEST_F(RequestSequenceTest, AStartedRequestIsOnItsWayBeforeFinish) {
  RequestSequence sequence{HttpClient()};
  // Over the connection the first request left open, start() sends the whole
  // of the next one at once.
  sequence.start({.url = url("/echo?warm")});
  ASSERT_TRUE(sequence.finish());
  sequence.start({.url = url("/slow")});
  // The server holds its reply back while the caller is busy elsewhere.
  std::this_thread::sleep_for(400ms);
  const auto waited_from = std::chrono::steady_clock::now();
  const HttpResult reply = sequence.finish();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "slow");
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 300ms);
}

TEST_F(RequestSequenceTest, AnUnfinishedRequestIsDroppedWithoutWaiting) {
  const auto start = std::chrono::steady_clock::now();
  {
    RequestSequence sequence{HttpClient()};
    sequence.start({.url = url("/silent")});
    std::this_thread::sleep_for(50ms);
    // A new start drops the silent one, too.
    sequence.start({.url = url("/silent")});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(RequestSequenceTest, LimitsOfTheRequestHold) {
  server_.route("GET", "/big", test::FakeReply{.body = std::string(2048, 'b')});
  RequestSequence sequence{HttpClient()};
  sequence.start({.url = url("/big"), .max_body_bytes = 1024});
  const HttpResult big = sequence.finish();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpError::Kind::TooLarge);

  sequence.start({.url = url("/slow"), .timeout = 100ms});
  const HttpResult late = sequence.finish();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpError::Kind::Timeout);
}

}  // namespace
}  // namespace zyq::net
