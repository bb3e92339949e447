#include "npm/registry_login.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "npm/npm_login_file.h"
#include "support/temp_home.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

TEST(RegistryLogin, TheLoginLeavesTheAddressForNpmsOwnKeyOfTheRegistry) {
  struct Case {
    std::string registry;
    SplitRegistry expected;
  };
  const Case cases[] = {
      {"", {"", std::nullopt}},
      {"  http://127.0.0.1:4873  ", {"http://127.0.0.1:4873", std::nullopt}},
      {" http://alice:s3cret@127.0.0.1:4873 ",
       {"http://127.0.0.1:4873", RegistryLogin{"//127.0.0.1:4873/", "alice", "s3cret"}}},
      // Percent-encoded characters are the login's own; the host is written
      // as npm writes it (lower case, no default port) and the path ends in "/".
      {"https://alice:p%40ss%3Aw0rd@Registry.Local:443/npm",
       {"https://Registry.Local:443/npm", RegistryLogin{"//registry.local/npm/", "alice", "p@ss:w0rd"}}},
      {"http://token@[::1]:8080/a/b/", {"http://[::1]:8080/a/b/", RegistryLogin{"//[::1]:8080/a/b/", "token", ""}}},
      // The last "@" ends the user information.
      {"http://a:b:c@d@127.0.0.1/", {"http://127.0.0.1/", RegistryLogin{"//127.0.0.1/", "a", "b:c@d"}}},
      // Not a URL: the login is dropped, never passed on.
      {"http://alice:pw@exa mple/", {"http://exa mple/", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_registry_login(c.registry), c.expected) << c.registry;
}

TEST(RegistryLogin, TheConfigurationKeepsWhatItStandsInForAndAddsTheLogin) {
  const RegistryLogin login{"//127.0.0.1:4873/", "alice", "s3cret"};
  EXPECT_EQ(npm_login_config("", login), "//127.0.0.1:4873/:_auth=YWxpY2U6czNjcmV0\n");
  EXPECT_EQ(npm_login_config("cafile=/x", login), "cafile=/x\n//127.0.0.1:4873/:_auth=YWxpY2U6czNjcmV0\n");
  EXPECT_EQ(npm_login_config("a=1\n", {"//h/", "alice", "p@ss:w0rd"}), "a=1\n//h/:_auth=YWxpY2U6cEBzczp3MHJk\n");
}

TEST(RegistryLogin, TheGlobalConfigurationIsTheOneNpmWouldRead) {
  const test::TempHome home;
  const fs::path distribution_script = home.path("dist/npm/bin/npm-cli.js");
  home.write("dist/npm/npmrc", "; distribution settings\nprefix = /usr/local\n globalconfig = /etc/npmrc \n");
  const fs::path plain_script = home.path("plain/npm/bin/npm-cli.js");
  home.write("plain/npm/npmrc", "prefix=/usr/local\n");
  const fs::path node = home.write("node/bin/node", "");

  struct Case {
    std::vector<std::string> environment;
    NpmInstallation installation;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {{"PREFIX=/p", "NPM_CONFIG_GLOBALCONFIG=/e/npmrc"}, {node, distribution_script}, fs::path("/e/npmrc")},
      {{"npm_config_globalconfig=/a", "Npm_Config_GlobalConfig=/b"}, {node, plain_script}, fs::path("/b")},
      // An empty value counts as unset, as npm reads it.
      {{"npm_config_globalconfig="}, {node, distribution_script}, fs::path("/etc/npmrc")},
      {{"PREFIX=/p"}, {node, plain_script}, fs::path("/p/etc/npmrc")},
      {{"PREFIXES=/p"}, {node, plain_script}, fs::canonical(home.path("node")) / "etc" / "npmrc"},
      {{}, {std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(npm_global_config_path(c.environment, c.installation), c.expected)
        << testing::PrintToString(c.environment);
  }
}

}  // namespace
}  // namespace zyq::npm
