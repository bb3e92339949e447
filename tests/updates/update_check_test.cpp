// The update check against a loopback stand-in for the maker's batch check
// and npm registries, and against a real registry (verdaccio).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

#include "catalog/catalog_test_support.h"
#include "catalog/refresh_catalog.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/loopback_port.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/update_check.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Builds an installed plugin record whose name equals its id, whose version defaults to "1.0.0"
// and whose install path is "/plugins/" followed by the id; nothing is installed on disk.
PluginInfo installed(std::string id, std::string version = "1.0.0") {
  PluginInfo plugin;
  plugin.manifest.id = std::move(id);
  // Reads manifest.id rather than `id`, because `id` was moved from on the line above.
  plugin.manifest.name = plugin.manifest.id;
  plugin.manifest.current_version = std::move(version);
  plugin.install_path = "/plugins/" + plugin.manifest.id;
  return plugin;
}

// check_updates reads its endpoints and signature verifier from the service's setup, so each test
// points a fresh service at its own loopback server and signer.
std::unique_ptr<catalog::CatalogService> catalog_on(net::Endpoints endpoints, const test::TestSigner& signer) {
  auto service = std::make_unique<catalog::CatalogService>();
  service->setup.endpoints = std::move(endpoints);
  service->setup.verifier = signer.verifier();
  return service;
}

// Gives a body shaped like an npm registry's latest document: a version, plus a dist object with
// the tarball address and shasum.
test::FakeReply latest_reply(const std::string& version, const std::string& tarball, const std::string& shasum) {
  return test::json_reply(nlohmann::json{{"version", version}, {"dist", {{"tarball", tarball}, {"shasum", shasum}}}}.dump());
}

class UpdateCheck : public testing::Test {
 protected:
  test::TempHome home_;
  test::FakeHttpServer server_;
  test::TestSigner signer_;
};

// zyq-a is answered in full by the batch. zyq-b is flagged by the batch without a latest version,
// so the test expects npm to be asked. "nobody" is not among the installed plugins, and its answer
// must change nothing.
TEST_F(UpdateCheck, BatchAnswersSomeAndNpmTheRestInOneRoundPerRegistry) {
  server_.route("POST", "/api/updater/batch-check",
                test::json_reply(R"({"results":[
                  {"id":"zyq-a","latest":"1.2.0","tarball":"https://x/a.tgz","sha":"abc","update_available":true},
                  {"id":"zyq-b","update_available":true},
                  {"id":"nobody","latest":"9.9.9"}]})"));
  // The mirror has no zyq-b, so the test expects the check to go on to the second registry, which
  // answers 2.0.0 with shasum "bbb".
  server_.route("GET", "/mirror/zyq-b/latest", test::FakeReply{.status = 404});
  server_.route("GET", "/registry/zyq-b/latest", latest_reply("2.0.0", "https://x/b.tgz", "bbb"));
  server_.route("GET", "/mirror/zyq-c/latest", latest_reply("0.9.0", "https://x/c.tgz", "ccc"));
  // A scoped name is asked for with its '@' and '/' percent-encoded. A version that does not parse
  // ("v1.0.1") and no dist come back.
  server_.route("GET", "/mirror/%40s%2Fzyq-d/latest", test::json_reply(R"({"version":"v1.0.1"})"));
  auto catalog = catalog_on(test::loopback_endpoints(server_), signer_);

  // The checks below use indexes 0 to 6. other-x (index 4) carries an earlier latest_version of
  // "kept", which must survive because the check never asks about it.
  std::vector<PluginInfo> plugins = {installed("zyq-a"), installed("zyq-b"), installed(" zyq-c "),
                                     installed("@s/zyq-d"), installed("other-x"), installed("@quillora-ai/zyq-e"),
                                     installed("zyq")};
  plugins[4].latest_version = "kept";
  const auto checked = check_updates(*catalog, AppConfig{}, plugins);

  const auto requests = server_.requests();
  const auto batch = std::ranges::find_if(requests, [](const auto& r) { return r.path == "/api/updater/batch-check"; });
  ASSERT_NE(batch, requests.end());
  // The batch lists only four candidates, in input order. " zyq-c " keeps its spaces in "id",
  // while its "npm" name is trimmed to "zyq-c".
  EXPECT_EQ(batch->body,
            R"({"items":[{"id":"zyq-a","npm":"zyq-a","version":"1.0.0"},{"id":"zyq-b","npm":"zyq-b","version":"1.0.0"},)"
            R"({"id":" zyq-c ","npm":"zyq-c","version":"1.0.0"},{"id":"@s/zyq-d","npm":"@s/zyq-d","version":"1.0.0"}]})");
  EXPECT_EQ(batch->header("Content-Type"), "application/json");

  EXPECT_EQ(checked[0].latest_version, "1.2.0");
  EXPECT_EQ(checked[0].download_url, "https://x/a.tgz");
  EXPECT_EQ(checked[0].sha256, "abc");
  EXPECT_TRUE(checked[0].update_available);
  EXPECT_EQ(checked[1].latest_version, "2.0.0");
  EXPECT_EQ(checked[1].sha256, "bbb");
  EXPECT_TRUE(checked[1].update_available);
  // The installed version is 1.0.0 and the latest is 0.9.0, an older version, so there is no
  // update.
  EXPECT_EQ(checked[2].latest_version, "0.9.0");
  EXPECT_FALSE(checked[2].update_available);
  // "v1.0.1" does not parse, so any difference is an update; no dist, no address.
  EXPECT_EQ(checked[3].latest_version, "v1.0.1");
  EXPECT_TRUE(checked[3].update_available);
  EXPECT_FALSE(checked[3].download_url);
  EXPECT_EQ(checked[4].latest_version, "kept");
  // @quillora-ai/zyq-e and the bare "zyq" are never candidates, so neither gets a latest version.
  EXPECT_FALSE(checked[5].latest_version);
  EXPECT_FALSE(checked[6].latest_version);
  // No request path at all may name other-x, whether batch or npm.
  for (const auto& r : requests) EXPECT_EQ(r.path.find("other-x"), std::string::npos) << r.path;
}

// With an empty list the result is empty. With only "@quillora-ai/zyq" the one plugin still comes
// back, but no batch request is sent.
TEST_F(UpdateCheck, NoCandidatesSendsNoBatch) {
  auto catalog = catalog_on(test::loopback_endpoints(server_), signer_);
  EXPECT_TRUE(check_updates(*catalog, AppConfig{}, {}).empty());
  const auto checked = check_updates(*catalog, AppConfig{}, {installed("@quillora-ai/zyq")});
  ASSERT_EQ(checked.size(), 1u);
  for (const auto& r : server_.requests()) EXPECT_NE(r.path, "/api/updater/batch-check");
}

// A plugin whose latest version could not be learned says so, and keeps
// what an earlier check found.
TEST_F(UpdateCheck, AQuestionWithoutAnAnswerIsACheckError) {
  // An address on a free loopback port where the test starts no server, so a request to it gets no
  // answer.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  const std::string mirror = server_.base_url() + "/mirror";
  const std::string registry = server_.base_url() + "/registry";
  // Each case gives the reply both registries return, the registries to ask and the expected start
  // of the error; in every case the error names the last registry asked.
  const struct {
    const char* name;
    test::FakeReply reply;
    std::vector<std::string> registries;
    std::string error_start;
  } cases[] = {
      {"no answer", {}, {closed}, "npm 最新版本查询失败(zyq-a): " + closed + " 请求失败: "},
      {"503", test::json_reply("", 503), {mirror, registry},
       "npm 最新版本查询失败(zyq-a): " + registry + " HTTP 503 Service Unavailable"},
      {"never published", test::json_reply(R"({"error":"Not found"})", 404), {mirror, registry},
       "npm 最新版本查询失败(zyq-a): " + registry + " HTTP 404 Not Found"},
      {"unreadable body", test::json_reply("{\"version\":"), {mirror, registry},
       "npm 最新版本查询失败(zyq-a): " + registry + " 解析失败: "},
      {"no version", test::json_reply(R"({"name":"zyq-a"})"), {mirror, registry},
       "npm 最新版本查询失败(zyq-a): " + registry + " 响应无 version"},
  };
  for (const auto& c : cases) {
    server_.route("GET", "/mirror/zyq-a/latest", c.reply);
    server_.route("GET", "/registry/zyq-a/latest", c.reply);
    net::Endpoints endpoints = test::loopback_endpoints(server_);
    // In the "no answer" case the batch base goes to the closed port too, so neither the batch nor
    // npm can answer.
    if (c.registries.front() == closed) endpoints.api_base = closed;
    endpoints.npm_registries = c.registries;
    auto catalog = catalog_on(endpoints, signer_);

    PluginInfo earlier = installed("zyq-a");
    earlier.latest_version = "1.1.0";
    earlier.download_url = "https://x/a-1.1.0.tgz";
    earlier.sha256 = "aaa";
    earlier.update_available = true;
    const auto checked = check_updates(*catalog, AppConfig{}, {earlier});
    ASSERT_EQ(checked.size(), 1u);
    ASSERT_TRUE(checked[0].check_error) << c.name;
    EXPECT_TRUE(checked[0].check_error->starts_with(c.error_start)) << c.name << ": " << *checked[0].check_error;
    // The earlier record's check_error is copied over the new one, so equality proves every other
    // field (version, address, sha, update flag) kept what the earlier check found.
    PluginInfo kept = checked[0];
    kept.check_error = earlier.check_error;
    EXPECT_EQ(kept, earlier) << c.name;
  }
}

// zyq-a is answered by the batch and zyq-b by npm, so both lose their earlier error. other-c is
// not a candidate and keeps its error unchanged.
TEST_F(UpdateCheck, AnAnswerClearsAnEarlierCheckError) {
  server_.route("POST", "/api/updater/batch-check",
                test::json_reply(R"({"results":[{"id":"zyq-a","latest":"1.0.0","update_available":false}]})"));
  server_.route("GET", "/mirror/zyq-b/latest", latest_reply("2.0.0", "https://x/b.tgz", "bbb"));
  auto catalog = catalog_on(test::loopback_endpoints(server_), signer_);
  std::vector<PluginInfo> plugins = {installed("zyq-a"), installed("zyq-b"), installed("other-c")};
  for (PluginInfo& plugin : plugins) plugin.check_error = "npm 最新版本查询失败: earlier";

  const auto checked = check_updates(*catalog, AppConfig{}, plugins);
  EXPECT_FALSE(checked[0].check_error);
  EXPECT_EQ(checked[0].latest_version, "1.0.0");
  EXPECT_FALSE(checked[1].check_error);
  EXPECT_EQ(checked[1].latest_version, "2.0.0");
  // A plugin that takes no part in the check was not asked about.
  EXPECT_EQ(checked[2].check_error, plugins[2].check_error);
}

// When both versions parse they compare in semantic order: "1.10.0" is above "1.2.0" because 10 >
// 2, so there is no update. When one does not parse ("v1.2.0", or an empty current version), any
// difference in text counts. A prerelease such as 1.0.0-beta.1 is below its release 1.0.0.
TEST(NpmVersionIsUpdate, SemanticOrderOrTextDifference) {
  struct Case {
    const char* current;
    const char* latest;
    bool update;
  };
  for (const Case& c : {Case{"1.10.0", "1.2.0", false}, Case{"1.1.0", "v1.2.0", true}, Case{"", "1.0.0", true},
                        Case{"1.0.0-beta.1", "1.0.0", true}, Case{"1.0.0", "1.0.0", false}}) {
    EXPECT_EQ(npm_version_is_update(c.current, c.latest), c.update) << c.current << " -> " << c.latest;
  }
}

// The batch service is down; every candidate is asked of a real registry.
TEST(UpdateCheckRealRegistry, FallsBackToTheRegistryForEveryCandidate) {
  test::TempHome home;
  test::LocalNpmRegistry registry(home.root() / "registry");
  // Each npm client setting stays in the environment as long as its ScopedEnv in this vector
  // lives, which is to the end of the test.
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : registry.npm_client_settings()) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  // Publishes a package.json holding only a name and version, written to its own folder named
  // name@version.
  auto publish = [&](const std::string& name, const std::string& version) {
    const fs::path folder = home.root() / "packages" / (name + "@" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << R"({"name":")" << name << R"(","version":")" << version << R"("})";
    registry.publish(folder);
  };
  publish("zyq-demo", "1.0.0");
  publish("zyq-demo", "1.1.0");
  publish("@zyq-test/zyq-scoped", "2.0.0");

  test::FakeHttpServer maker;
  // The batch service answers 500, so every candidate must be looked up in the real registry.
  maker.route("POST", "/api/updater/batch-check", test::FakeReply{.status = 500});
  net::Endpoints endpoints = test::loopback_endpoints(maker);
  endpoints.npm_registries = {registry.url()};
  test::TestSigner signer;
  auto catalog = catalog_on(endpoints, signer);

  const auto checked =
      check_updates(*catalog, AppConfig{}, {installed("zyq-demo"), installed("@zyq-test/zyq-scoped", "2.0.0"),
                                            installed("zyq-missing")});
  EXPECT_EQ(checked[0].latest_version, "1.1.0");
  EXPECT_TRUE(checked[0].update_available);
  ASSERT_TRUE(checked[0].download_url);
  EXPECT_TRUE(checked[0].download_url->starts_with(registry.url())) << *checked[0].download_url;
  ASSERT_TRUE(checked[0].sha256);
  // The registry's shasum is a SHA-1 hex digest of 40 characters, carried in the sha256 field as
  // it stands.
  EXPECT_EQ(checked[0].sha256->size(), 40u);
  EXPECT_EQ(checked[1].latest_version, "2.0.0");
  // The scoped package is installed at 2.0.0, its only published version, so there is no update.
  EXPECT_FALSE(checked[1].update_available);
  // zyq-missing was never published, so it gets no latest version.
  EXPECT_FALSE(checked[2].latest_version);
}

}  // namespace
}  // namespace zyq::updates
