#include "npm/latest_version.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_test_support.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"

namespace zyq::npm {
namespace {

TEST(NpmLatestVersion, TriesEachRegistryAndReportsTheLastFailure) {
  struct {
    test::FakeHttpServer server;
    net::HttpClient client;
  } world;
  const std::string mirror = world.server.base_url() + "/mirror";
  const std::string registry = world.server.base_url() + "/registry";
  const std::string closed = "http://127.0.0.1:9";
  const struct {
    std::string name;
    test::FakeReply mirror_reply;
    test::FakeReply registry_reply;
    std::vector<std::string> registries;
    Result<std::string> expected;
  } cases[] = {
      {"the mirror answers", test::json_reply(R"({"version":"2.0.0"})"), test::json_reply(R"({"version":"9"})"),
       {mirror, registry}, "2.0.0"},
      {"the mirror fails, the public registry answers", test::json_reply("", 503),
       test::json_reply(R"({"version":" 1.0.0 "})"), {mirror, registry}, " 1.0.0 "},
      {"an empty version is a version", test::json_reply(R"({"version":""})"), {}, {mirror}, ""},
      {"status", test::json_reply("", 503), test::json_reply("", 404), {mirror, registry},
       std::unexpected(UpdaterError::other("npm 最新版本查询失败(@s/n): " + registry + " HTTP 404 Not Found"))},
      {"no version", test::json_reply("", 503), test::json_reply(R"({"version":1})"), {mirror, registry},
       std::unexpected(UpdaterError::other("npm 最新版本查询失败(@s/n): " + registry + " 响应无 version"))},
      {"not an object", test::json_reply(R"(["version"])"), {}, {mirror},
       std::unexpected(UpdaterError::other("npm 最新版本查询失败(@s/n): " + mirror + " 响应无 version"))},
      {"no registry at all", {}, {}, {},
       std::unexpected(UpdaterError::other("npm 最新版本查询失败(@s/n): "))},
  };
  for (const auto& c : cases) {
    world.server.route("GET", "/mirror/%40s%2Fn/latest", c.mirror_reply);
    world.server.route("GET", "/registry/%40s%2Fn/latest", c.registry_reply);
    EXPECT_EQ(npm_latest_version(world.client, c.registries, "@s/n"), c.expected) << c.name;
  }

  world.server.route("GET", "/mirror/%40s%2Fn/latest", test::json_reply("{"));
  auto parse = npm_latest_version(world.client, {mirror}, "@s/n");
  ASSERT_FALSE(parse.has_value());
  EXPECT_TRUE(parse.error().payload.starts_with("npm 最新版本查询失败(@s/n): " + mirror + " 解析失败: "))
      << parse.error().payload;

  auto unreachable = npm_latest_version(world.client, {closed}, "@s/n");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().payload.starts_with("npm 最新版本查询失败(@s/n): " + closed + " 请求失败: "))
      << unreachable.error().payload;
}

}  // namespace
}  // namespace zyq::npm
