#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;

class FanOutTest : public testing::Test {
 protected:
  FanOutTest() {
    server_.route("GET", "/count", [](const test::RecordedRequest& request) {
      return test::FakeReply{.body = request.query, .delay = 150ms};
    });
  }

  std::vector<HttpRequest> count_requests(int n) const {
    std::vector<HttpRequest> requests;
    for (int i = 0; i < n; ++i) requests.push_back({.url = server_.base_url() + "/count?" + std::to_string(i)});
    return requests;
  }

  test::DirectConnections direct_;
  test::FakeHttpServer server_;
};

TEST_F(FanOutTest, KeepsWithinTheBoundAndAnswersInOrder) {
  const auto results = HttpClient().send_all(count_requests(20), 8);

  ASSERT_EQ(results.size(), 20u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().message;
    EXPECT_EQ(results[i]->body, std::to_string(i));
  }
  EXPECT_EQ(server_.requests().size(), 20u);
  EXPECT_LE(server_.max_in_flight(), 8u);
  EXPECT_GE(server_.max_in_flight(), 2u);
}

TEST_F(FanOutTest, BoundOfZeroRunsOneAtATime) {
  const auto results = HttpClient().send_all(count_requests(3), 0);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) EXPECT_TRUE(result);
  EXPECT_EQ(server_.max_in_flight(), 1u);
}

TEST_F(FanOutTest, AFailedRequestKeepsItsPlace) {
  auto requests = count_requests(5);
  requests[1].url = "ftp://127.0.0.1/x";
  requests[3].timeout = 20ms;

  const auto results = HttpClient().send_all(requests, 4);

  ASSERT_EQ(results.size(), 5u);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().kind, HttpError::Kind::UnsupportedScheme);
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().kind, HttpError::Kind::Timeout);
  for (std::size_t i : {0u, 2u, 4u}) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(results[i]->body, std::to_string(i));
  }
}

TEST_F(FanOutTest, NothingRunsPastTheDeadline) {
  // Two at a time: two quick ones finish, two held ones are cut short at the
  // deadline, and the quick ones after them never start.
  server_.route("GET", "/quick", test::FakeReply{.body = "quick"});
  server_.route("GET", "/held", test::FakeReply{.body = "held", .delay = 10s});
  std::vector<HttpRequest> requests;
  for (const char* path : {"/quick", "/quick", "/held", "/held", "/quick", "/quick", "/quick", "/quick"}) {
    requests.push_back({.url = server_.base_url() + path});
  }
  const auto start = std::chrono::steady_clock::now();
  const auto results = HttpClient().send_all(requests, FanOutLimits{.max_in_flight = 2, .deadline = start + 800ms});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

  ASSERT_EQ(results.size(), 8u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i < 2) {
      ASSERT_TRUE(results[i]) << i << ": " << results[i].error().message;
    } else {
      ASSERT_FALSE(results[i]) << i;
      EXPECT_EQ(results[i].error().kind, HttpError::Kind::Timeout) << i;
    }
  }
  // A request cut short may end a moment before the deadline and let the
  // next one start with a millisecond left; no more than that.
  EXPECT_GE(server_.requests().size(), 4u);
  EXPECT_LE(server_.requests().size(), 6u);
}

TEST_F(FanOutTest, ARequestsOwnBodyCapReplacesTheClients) {
  server_.route("GET", "/big", test::FakeReply{.body = std::string(2048, 'b')});
  std::vector<HttpRequest> requests = {{.url = server_.base_url() + "/big", .max_body_bytes = 1024},
                                       {.url = server_.base_url() + "/big", .max_body_bytes = 2048}};
  const auto results = HttpClient().send_all(requests, 2);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().kind, HttpError::Kind::TooLarge);
  ASSERT_TRUE(results[1]);
  EXPECT_EQ(results[1]->body.size(), 2048u);

  const auto single = HttpClient(ClientOptions{.max_body_bytes = 4096}).send(requests[0]);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().kind, HttpError::Kind::TooLarge);
}

TEST_F(FanOutTest, NoRequestsGiveNoResults) { EXPECT_TRUE(HttpClient().send_all({}, 8).empty()); }

}  // namespace
}  // namespace zyq::net
