// The single-plugin check through the GitHub proxy and GitHub's REST API,
// both loopback stand-ins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog/catalog_test_support.h"
#include "support/fake_http_server.h"
#include "updates/github_check.h"

namespace zyq::updates {
namespace {

std::string release(const std::string& tag, const std::vector<std::string>& assets) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : assets) {
    list.push_back({{"name", name}, {"browser_download_url", "https://dl.test/" + name}, {"size", 1},
                    {"content_type", "application/octet-stream"}});
  }
  return nlohmann::json{{"tag_name", tag}, {"name", nullptr}, {"html_url", "https://gh.test/r"}, {"body", "notes"},
                        {"assets", list}, {"published_at", "2024-01-01T00:00:00Z"}}
      .dump();
}

// The stale download_url and sha256 show whether a check replaces or keeps them.
PluginInfo record(std::string repo, std::string version = "1.2.3") {
  PluginInfo plugin;
  plugin.manifest.id = "zyq-x";
  plugin.manifest.github_repo = std::move(repo);
  plugin.manifest.current_version = std::move(version);
  plugin.download_url = "https://old/x.tgz";
  plugin.sha256 = "old-digest";
  return plugin;
}

TEST(GitHubCheck, ProxyFirstWithItsDownloadAddressAndTheDigestCleared) {
  test::FakeHttpServer server;
  server.route("GET", "/api/github/latest", test::json_reply(release("v1.2.4-beta.1", {"x.txt", "x.tar.gz", "x.zip"})));
  // The trailing "//" on the base does not come back as a doubled slash in the download address
  // below.
  const ApiClient client = new_api_client(server.base_url() + "//");
  auto checked = check_github_release(client, server.base_url() + "/github", record("o/n"));
  ASSERT_TRUE(checked) << format_updater_error(checked.error());
  // The repository goes to the proxy percent-encoded, so "o/n" becomes "o%2Fn".
  EXPECT_EQ(server.requests().at(0).query, "repo=o%2Fn");
  // The leading "v" of the tag is dropped from the version.
  EXPECT_EQ(checked->latest_version, "1.2.4-beta.1");
  EXPECT_TRUE(checked->update_available);
  EXPECT_EQ(checked->release_notes, "notes");
  // Of x.txt, x.tar.gz and x.zip, the proxy address names x.tar.gz, with the raw tag kept in the
  // query.
  EXPECT_EQ(checked->download_url,
            server.base_url() + "/api/github/download?repo=o%2Fn&tag=v1.2.4-beta.1&asset=x.tar.gz");
  EXPECT_FALSE(checked->sha256);
}

TEST(GitHubCheck, ProxyFailureFallsBackToTheRestApi) {
  test::FakeHttpServer server;
  // The proxy answers 502, so the check goes on to the REST path under the given API base.
  server.route("GET", "/api/github/latest", test::FakeReply{.status = 502, .body = "down"});
  server.route("GET", "/github/repos/o/n/releases/latest", test::json_reply(release("v1.2.3", {"x.zip"})));
  const ApiClient client = new_api_client(server.base_url());
  auto checked = check_github_release(client, server.base_url() + "/github", record("o/n"));
  ASSERT_TRUE(checked) << format_updater_error(checked.error());
  EXPECT_EQ(checked->download_url, "https://dl.test/x.zip");
  // v1.2.3 is the installed 1.2.3, so no update is offered, although the download address is taken
  // from the asset.
  EXPECT_FALSE(checked->update_available);
  // Request 0 is the failed proxy call and request 1 the direct REST call, which carries GitHub's
  // headers.
  const auto direct = server.requests().at(1);
  EXPECT_EQ(direct.header("User-Agent"), "zyq-plugin-updater");
  EXPECT_EQ(direct.header("Accept"), "application/vnd.github+json");
}

// A release with nothing to download offers no version of its own: the
// record keeps what an earlier check found, so the update run never pairs a
// new version with an old archive.
TEST(GitHubCheck, AReleaseWithoutAnArchiveLeavesTheRecordAsItWas) {
  test::FakeHttpServer server;
  // An empty catalog base means no proxy request is made, as the request count in the failures
  // test also shows.
  const ApiClient client = new_api_client("");
  PluginInfo offered = record("o/n", "1.0.0");
  offered.latest_version = "1.1.0";
  offered.update_available = true;
  offered.release_url = "https://gh.test/r/1.1.0";
  const struct {
    std::string name;
    std::vector<std::string> assets;
    PluginInfo before;
  } cases[] = {
      {"no assets, nothing offered before", {}, record("o/n", "1.0.0")},
      {"only other files, nothing offered before", {"x.txt", "x.ZIP", "x.tgz"}, record("o/n", "1.0.0")},
      {"no assets, an earlier offer", {}, offered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/github/repos/o/n/releases/latest", test::json_reply(release("v1.2.0", c.assets)));
    auto checked = check_github_release(client, server.base_url() + "/github", c.before);
    ASSERT_TRUE(checked) << format_updater_error(checked.error());
    // The whole record is compared through its JSON form, so an earlier offer must survive
    // untouched.
    EXPECT_EQ(plugin_info_to_json(*checked), plugin_info_to_json(c.before));
  }
}

TEST(GitHubCheck, FailuresAndRefusedRepositories) {
  test::FakeHttpServer server;
  server.route("GET", "/github/repos/o/n/releases/latest", test::FakeReply{.status = 404, .body = "nope"});
  server.route("GET", "/github/repos/o/bad/releases/latest", test::json_reply(R"({"tag_name":"v1"})"));
  const ApiClient client = new_api_client("");
  const std::string api = server.base_url() + "/github";
  struct Case {
    std::string repo;
    std::string error;
  };
  // A 404 reply is reported with its status and body. The repository names that are not
  // owner/name, or that contain "..", "?" or extra parts, are refused before any request.
  for (const Case& c : {Case{"", "其他错误: GitHub repository not configured"},
                        Case{"o/n", "其他错误: 其他错误: GitHub API request failed [404 Not Found]: nope"},
                        Case{"../x", "其他错误: GitHub 仓库名无效（应为 owner/name）: ../x"},
                        Case{"o/n/../../x", "其他错误: GitHub 仓库名无效（应为 owner/name）: o/n/../../x"},
                        Case{"o/..", "其他错误: GitHub 仓库名无效（应为 owner/name）: o/.."},
                        Case{"o/n?x=1", "其他错误: GitHub 仓库名无效（应为 owner/name）: o/n?x=1"}}) {
    auto checked = check_github_release(client, api, record(c.repo));
    ASSERT_FALSE(checked) << c.repo;
    EXPECT_EQ(format_updater_error(checked.error()), c.error);
  }
  // The reply holds only tag_name, and reading it fails with the network-request error text.
  auto unreadable = check_github_release(client, api, record("o/bad"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(format_updater_error(unreadable.error()).starts_with("其他错误: 网络请求错误: ")) << format_updater_error(unreadable.error());
  // Only the refused-on-sight repositories never reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(IsNewerVersion, SemanticOrderElseBytes) {
  struct Case {
    const char* installed;
    const char* latest;
    bool newer;
  };
  // "1.2" against "1.10.0" is not newer: "1.2" is not a full semantic version, so the texts are
  // compared as bytes, and "1.1" sorts below "1.2". "1.0.0-alpha" ranks below "1.0.0-beta", so it
  // is not newer.
  for (const Case& c : {Case{"1.2.3", "v1.2.3", false}, Case{"1.2.3", "v1.2.4-beta.1", true},
                        Case{"1.2", "1.10.0", false}, Case{"", "v0.1.0", true}, Case{"1.0.0-beta", "1.0.0-alpha", false},
                        Case{"vv2.0.0", "2.0.1", true}}) {
    EXPECT_EQ(is_newer_version(c.installed, c.latest), c.newer) << c.installed << " -> " << c.latest;
  }
}

}  // namespace
}  // namespace zyq::updates
