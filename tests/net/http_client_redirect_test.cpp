// Redirects of a request meant for its own server alone: followed within the
// request's origin, and never to another scheme, host or port.
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::net {
namespace {

using test::FakeReply;

TEST(SameOriginRedirects, AreFollowedOnlyWithinTheRequestsOrigin) {
  const test::DirectConnections direct;
  test::FakeHttpServer here;
  test::FakeHttpServer elsewhere;
  const std::string port = std::to_string(here.port());
  here.route("POST", "/mcp", FakeReply{.body = "here"});
  here.route("POST", "/moved", test::redirect_reply("/mcp", 307));
  here.route("POST", "/absolute", test::redirect_reply("HTTP://127.0.0.1:" + port + "/mcp", 308));
  here.route("POST", "/other-port", test::redirect_reply(elsewhere.base_url() + "/mcp", 307));
  here.route("POST", "/other-host", test::redirect_reply("http://localhost:" + port + "/mcp", 307));
  here.route("POST", "/chain", test::redirect_reply("/other-port", 308));
  elsewhere.route("POST", "/mcp", FakeReply{.body = "elsewhere"});

  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/moved", 200, "here"},     {"/absolute", 200, "here"}, {"/other-port", 307, ""},
      {"/other-host", 307, ""},    {"/chain", 307, ""},
  };
  const HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpRequest request{.method = "POST",
                              .url = here.base_url() + c.path,
                              .headers = {{"X-Api-Key", "for-here-only"}},
                              .body = "{}",
                              .redirects = Redirects::SameOrigin};
    const auto kept = client.send(request);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->status, c.status);
    EXPECT_EQ(kept->body, c.body);
    const auto head = client.send_until_headers(request);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, c.status);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  for (const auto& request : here.requests()) EXPECT_NE(request.header("Host"), "localhost:" + port);

  // Other requests go wherever the redirect says.
  const auto followed = client.send({.method = "POST", .url = here.base_url() + "/other-port", .body = "{}"});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "elsewhere");
}

}  // namespace
}  // namespace zyq::net
