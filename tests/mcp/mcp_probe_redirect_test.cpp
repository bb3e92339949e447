// The probe's request is meant for the configured server alone: a redirect
// to another origin is the answer, never a second request elsewhere.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_home.h"
#include "mcp/mcp_probe.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::mcp {
namespace {

// The 308 to a relative path stays on the configured server and is followed, giving the 200 from
// /mcp. The 307 to the other server's full URL is not followed, and its status becomes the result.
TEST(McpProbeRedirects, AreFollowedOnlyWithinTheServersOrigin) {
  const mcp_test::McpHome home;
  const test::DirectConnections direct;
  test::FakeHttpServer configured;
  test::FakeHttpServer elsewhere;
  configured.route("POST", "/mcp", test::FakeReply{.body = "{}"});
  configured.route("POST", "/old", test::redirect_reply("/mcp", 308));
  configured.route("POST", "/away", test::redirect_reply(elsewhere.base_url() + "/mcp", 307));
  elsewhere.route("POST", "/mcp", test::FakeReply{.body = "{}"});
  const auto entry = [](const std::string& url) {
    return nlohmann::json{{"transport", "streamable-http"}, {"url", url}};
  };
  home.write_config(nlohmann::json{{"mcpServers",
                                    {{"moved", entry(configured.base_url() + "/old")},
                                     {"away", entry(configured.base_url() + "/away")}}}}
                        .dump());

  const auto moved = mcp_probe("moved", AppConfig{});
  ASSERT_TRUE(moved) << format_updater_error(moved.error());
  EXPECT_EQ(moved->detail, "HTTP 200，MCP 端点可达");

  const auto away = mcp_probe("away", AppConfig{});
  ASSERT_TRUE(away) << format_updater_error(away.error());
  EXPECT_EQ(away->detail, "HTTP 307，服务响应异常");
  // The other server received no request at all.
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace zyq::mcp
