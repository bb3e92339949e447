#include "net/endpoints.h"

#include <gtest/gtest.h>

namespace zyq::net {
namespace {

TEST(UrlHost, TakesTheHostAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://zyq.quillora.ai/api/plugins?fields=full&page_size=200", "zyq.quillora.ai"},
      {"http://127.0.0.1:4873/path", "127.0.0.1"},
      {"https://user:secret@Example.test:8443", "Example.test"},
      {"http://[::1]:8080/x", "[::1]"},
      {"https://host?query", "host"},
      {"https://host#fragment", "host"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(written_host(url), host) << url;
}

TEST(DefaultEndpoints, AreHttpsWithoutTrailingSlashesAndRefuseLoopbackHttp) {
  const Endpoints endpoints = default_endpoints();
  EXPECT_EQ(written_host(endpoints.catalog_pages_url).size(), 15u);
  EXPECT_EQ(written_host(endpoints.api_base), written_host(endpoints.catalog_pages_url));
  EXPECT_EQ(written_host(endpoints.community_base).size(), 22u);
  ASSERT_EQ(endpoints.npm_registries.size(), 2u);
  EXPECT_TRUE(endpoints.npm_registries[0].ends_with("/npm"));
  std::vector<std::string> addresses = endpoints.npm_registries;
  addresses.push_back(endpoints.api_base);
  addresses.push_back(endpoints.catalog_pages_url);
  addresses.push_back(endpoints.downloads_base);
  addresses.push_back(endpoints.community_base);
  addresses.push_back(endpoints.github_api_base);
  EXPECT_EQ(written_host(endpoints.api_base), written_host(endpoints.catalog_pages_url));
  for (const std::string& address : addresses) {
    EXPECT_TRUE(address.starts_with("https://")) << address;
    EXPECT_FALSE(address.ends_with("/")) << address;
  }
  EXPECT_EQ(endpoints.tarball_http, LoopbackHttp::Refused);
}

}  // namespace
}  // namespace zyq::net
