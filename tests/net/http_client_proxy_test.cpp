#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace zyq::net {
namespace {

TEST(HttpClientProxy, TakesTheProxyFromTheEnvironment) {
  const test::DirectConnections direct;
  test::FakeHttpServer origin;
  test::FakeHttpServer proxy;
  origin.route("GET", "/catalog", test::FakeReply{.body = "from origin"});
  // A proxy receives the whole address as the request target.
  proxy.route("GET", origin.base_url() + "/catalog", test::FakeReply{.body = "through proxy"});

  struct Case {
    const char* name;
    std::optional<std::string> no_proxy;
    std::string expected_body;
  };
  const Case cases[] = {
      {"proxy used", std::nullopt, "through proxy"},
      {"host excluded by no_proxy", "127.0.0.1", "from origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedEnv http_proxy("http_proxy", proxy.base_url());
    const test::ScopedEnv no_proxy("no_proxy", c.no_proxy);

    const auto response = HttpClient().send({.url = origin.base_url() + "/catalog"});

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, c.expected_body);
  }
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, origin.base_url() + "/catalog");
  EXPECT_EQ(origin.requests().size(), 1u);
}

}  // namespace
}  // namespace zyq::net
