// The cache folder an npm run of ours uses, found as npm finds its "cache"
// setting: its variables first, then the profile's, the user's, the global
// and npm's built-in configuration, else ~/.npm.
#include "npm/npm_cache_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

TEST(NpmCacheFolder, TheCacheSettingIsReadAsNpmReadsIt) {
  struct Case {
    std::string name;
    // The environment and the configuration files, below the test's root.
    std::vector<std::string> environment;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;  // below the root, or absolute
  };
  const std::vector<Case> cases = {
      {"nothing names it", {}, {}, "home/.npm/_cacache"},
      {"a variable over the profile's file",
       {"npm_config_cache=/var/npm"},
       {{"p/.npmrc", "cache=/elsewhere\n"}},
       "/var/npm/_cacache"},
      {"a variable in capitals", {"NPM_CONFIG_CACHE=/var/npm"}, {}, "/var/npm/_cacache"},
      {"an empty variable counts for nothing, a relative path lies below the profile",
       {"npm_config_cache="},
       {{"p/.npmrc", "cache = ./cache\n"}},
       "p/cache/_cacache"},
      {"the profile's file over the user's",
       {},
       {{"p/.npmrc", "cache=/from/project\n"}, {"home/.npmrc", "cache=/from/user\n"}},
       "/from/project/_cacache"},
      {"the user's file with the home folder", {}, {{"home/.npmrc", "cache=~/npm-cache\n"}}, "home/npm-cache/_cacache"},
      {"the user's file another variable names, with a variable in the value",
       {"npm_config_userconfig=ROOT/user.npmrc", "SPOT=/spot"},
       {{"user.npmrc", "; a comment\ncache=${SPOT}/n\n"}, {"home/.npmrc", "cache=/not/this\n"}},
       "/spot/n/_cacache"},
      {"an escaped variable stays as written", {}, {{"home/.npmrc", "cache=/a/\\${SPOT}\n"}}, "/a/${SPOT}/_cacache"},
      {"the global file", {"npm_config_globalconfig=ROOT/global.npmrc"}, {{"global.npmrc", "cache=/global\n"}},
       "/global/_cacache"},
      {"npm's built-in file", {}, {{"npm/npmrc", "cache=/built-in\n"}}, "/built-in/_cacache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const std::string root = home.root().string();
    std::vector<std::string> environment = {"HOME=" + home.home().string()};
    for (std::string entry : c.environment) {
      if (const std::size_t at = entry.find("ROOT"); at != std::string::npos) entry.replace(at, 4, root);
      environment.push_back(entry);
    }
    for (const auto& [file, text] : c.files) home.write(file, text);
    fs::create_directories(home.path("p"));
    const NpmInstallation installation{home.path("bin/node"), home.path("npm/bin/npm-cli.js")};
    const fs::path expected = c.expected.starts_with('/') ? fs::path(c.expected) : home.path(c.expected);
    EXPECT_EQ(npm_cache_folder(home.path("p"), environment, installation), expected);
  }
}

}  // namespace
}  // namespace zyq::npm
