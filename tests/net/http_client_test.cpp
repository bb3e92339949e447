#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

class HttpClientTest : public testing::Test {
 protected:
  test::DirectConnections direct_;
  test::FakeHttpServer server_;

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
};

// A loopback port with nothing listening on it.
int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening socket whose accept queue is full: the kernel drops further
// connection attempts, so a client waits until its connection limit.
class StalledListener {
 public:
  StalledListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
    std::this_thread::sleep_for(50ms);
  }
  ~StalledListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(HttpClientTest, ReturnsStatusReasonHeadersAndBody) {
  server_.route("POST", "/api/check",
                FakeReply{.status = 201,
                          .headers = {{"X-ZYQ-SIGNATURE", "abc123"}, {"Content-Type", "application/json"}},
                          .body = R"({"ok":true})"});

  const HttpClient client;
  const auto response = client.send({.method = "POST",
                                     .url = url("/api/check?id=1"),
                                     .headers = {{"content-type", "application/json"}},
                                     .body = R"({"q":1})"});

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->reason, "Created");
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->header("x-zyq-signature"), "abc123");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response->effective_url, url("/api/check?id=1"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/check");
  EXPECT_EQ(requests[0].query, "id=1");
  EXPECT_EQ(requests[0].body, R"({"q":1})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, AddsNoHeadersTheCallerDidNotAskFor) {
  server_.route("POST", "/probe", FakeReply{});
  const std::string large_body(100'000, 'x');

  const auto response = HttpClient().send({.method = "POST", .url = url("/probe"), .body = large_body});

  ASSERT_TRUE(response) << response.error().message;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, large_body);
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(HttpClientTest, SendsTheConfiguredUserAgent) {
  server_.route("GET", "/ua", FakeReply{});
  ASSERT_TRUE(HttpClient({.user_agent = "zyq-plugin-updater"}).send({.url = url("/ua")}));
  EXPECT_EQ(server_.requests().at(0).header("User-Agent"), "zyq-plugin-updater");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotAnError) {
  const auto response = HttpClient().send({.url = url("/missing")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheFinalHeaders) {
  server_.route("GET", "/first", test::redirect_reply("/second", 302));
  server_.route("GET", "/second", test::redirect_reply(url("/final"), 301));
  server_.route("GET", "/final", FakeReply{.headers = {{"X-Final", "yes"}}, .body = "arrived"});

  const auto response = HttpClient().send({.url = url("/first")});

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_EQ(response->header("X-Final"), "yes");
  EXPECT_EQ(response->header("Location"), std::nullopt);
  EXPECT_EQ(response->effective_url, url("/final"));
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(HttpClientTest, EndlessRedirectsFail) {
  server_.route("GET", "/loop", test::redirect_reply("/loop"));
  const auto response = HttpClient().send({.url = url("/loop")});
  ASSERT_FALSE(response);
  EXPECT_LE(server_.requests().size(), 11u);
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttpAndHttps) {
  struct Case {
    std::string location;
  };
  for (const Case& c : {Case{"file:///etc/passwd"}, Case{"ftp://127.0.0.1/file"}, Case{"gopher://127.0.0.1/x"}}) {
    SCOPED_TRACE(c.location);
    server_.route("GET", "/jump", test::redirect_reply(c.location));

    const auto redirected = HttpClient().send({.url = url("/jump")});
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().kind, HttpError::Kind::UnsupportedScheme);

    const auto direct = HttpClient().send({.url = c.location});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, HttpError::Kind::UnsupportedScheme);
  }
}

TEST_F(HttpClientTest, RejectsRequestsThatCouldNotBeSentAsGiven) {
  struct Case {
    const char* name;
    HttpRequest request;
  };
  const Case cases[] = {
      {"no scheme", {.url = "127.0.0.1:" + std::to_string(server_.port()) + "/x"}},
      {"no scheme, an address in the query",
       {.url = "127.0.0.1:" + std::to_string(server_.port()) + "/x?next=http://127.0.0.1/"}},
      {"empty address", {.url = ""}},
      {"line break in a header value", {.url = url("/x"), .headers = {{"X-A", "1\r\nX-Injected: 2"}}}},
      {"blank in a header name", {.url = url("/x"), .headers = {{"X A", "1"}}}},
      {"line break in the method", {.method = "GET /y HTTP/1.1\r\n", .url = url("/x")}},
  };
  for (const auto& c : cases) {
    const auto response = HttpClient().send(c.request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, HttpError::Kind::InvalidRequest) << c.name;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, BodyLargerThanTheCapFailsInsteadOfBeingCut) {
  server_.route("GET", "/exact", FakeReply{.body = std::string(1000, 'a')});
  server_.route("GET", "/large", FakeReply{.body = std::string(5000, 'a')});
  server_.route("GET", "/large-unannounced", FakeReply{.body = std::string(5000, 'a'), .chunked = true});
  const HttpClient client({.max_body_bytes = 1000});

  const auto exact = client.send({.url = url("/exact")});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);

  for (const char* path : {"/large", "/large-unannounced"}) {
    const auto large = client.send({.url = url(path)});
    ASSERT_FALSE(large) << path;
    EXPECT_EQ(large.error().kind, HttpError::Kind::TooLarge) << path;
    EXPECT_NE(large.error().message.find("1000"), std::string::npos) << large.error().message;
  }
}

TEST_F(HttpClientTest, BodyCutOffMidwayFails) {
  server_.route("GET", "/cut", FakeReply{.body = std::string(10'000, 'z'), .cut_after = 4000});
  const auto response = HttpClient().send({.url = url("/cut")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Other);
  EXPECT_FALSE(response.error().message.empty());
}

TEST_F(HttpClientTest, TotalLimitCountsWhileTheBodyKeepsFlowing) {
  // Thirty bytes, one every 100 ms: data never stops for long, yet the whole
  // body takes three seconds.
  server_.route("GET", "/slow",
                FakeReply{.body = std::string(30, 's'), .trickle_bytes = 1, .trickle_pause = 100ms});

  const auto response = HttpClient({.total_timeout = 1s}).send({.url = url("/slow")});

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout);
}

TEST_F(HttpClientTest, RequestLimitReplacesTheClientLimit) {
  server_.route("GET", "/late", FakeReply{.body = "late", .delay = 600ms});
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> client_limit;
    std::optional<std::chrono::milliseconds> request_limit;
    bool succeeds;
  };
  const Case cases[] = {
      {"shorter request limit", 30s, 150ms, false},
      {"longer request limit", 150ms, 10s, true},
      {"client limit alone", 150ms, std::nullopt, false},
      {"no limit at all", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const HttpClient client({.total_timeout = c.client_limit});
    const auto response = client.send({.url = url("/late"), .timeout = c.request_limit});
    EXPECT_EQ(response.has_value(), c.succeeds) << c.name;
    if (!response) {
      EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout) << c.name;
    }
  }
}

TEST_F(HttpClientTest, NobodyListeningFailsToConnect) {
  const auto response = HttpClient().send({.url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Connect);
  EXPECT_FALSE(response.error().message.empty());
}

TEST_F(HttpClientTest, ConnectionLimitEndsAConnectionThatIsNeverAccepted) {
  const StalledListener stalled;
  const HttpClient client({.total_timeout = std::nullopt, .connect_timeout = 300ms});

  const auto response = client.send({.url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/"});

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout);
}

TEST_F(HttpClientTest, SendUntilHeadersDoesNotWaitForTheBody) {
  server_.route("POST", "/mcp",
                FakeReply{.status = 406,
                          .headers = {{"Content-Type", "text/event-stream"}},
                          .body = std::string(30, 'e'),
                          .trickle_bytes = 1,
                          .trickle_pause = 100ms,
                          .chunked = true});
  // The body would take three seconds; a one-second limit only passes when
  // the client stops at the headers.
  const HttpClient client({.total_timeout = 1s});

  const auto response = client.send_until_headers({.method = "POST", .url = url("/mcp"), .body = "{}"});

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 406);
  EXPECT_EQ(response->header("content-type"), "text/event-stream");
  EXPECT_TRUE(response->body.empty());
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  server_.route("GET", "/echo", [](const test::RecordedRequest& request) {
    return FakeReply{.body = request.query};
  });
  const HttpClient client;
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const std::string query = std::to_string(t) + "-" + std::to_string(i);
        const auto response = client.send({.url = url("/echo?" + query)});
        if (!response || response->body != query) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zyq::net
