// Real npm installing with a registry login from a registry (verdaccio) on
// 127.0.0.1 that answers only its users.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "npm/npm_texts.h"
#include "npm/run_npm.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user alice with the password "p@ss:w0rd".
constexpr std::string_view kUsers = "alice:{SHA}GKsfAsyrE4JpBvv9W+OLl5iNq1I=\n";
// Every form in which the login could leak: as typed, percent-encoded, and
// as npm's configuration carries it.
const std::vector<std::string> kLoginForms = {"alice", "p@ss:w0rd", "p%40ss", "w0rd", "YWxpY2U6cEBzczp3MHJk"};

// What a started npm showed of itself: its command line, its environment and
// the configuration file named there.
struct SeenNpm {
  std::string command_line;
  std::string environment;
  std::optional<fs::path> config_file;
  fs::perms config_mode = fs::perms::unknown;
};

SeenNpm look_at(pid_t pid) {
  SeenNpm seen;
  seen.command_line = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  seen.environment = test::read_file("/proc/" + std::to_string(pid) + "/environ");
  constexpr std::string_view kVariable = "npm_config_globalconfig=";
  for (std::size_t at = 0; at < seen.environment.size();) {
    const std::size_t end = seen.environment.find('\0', at);
    const std::string_view entry = std::string_view(seen.environment).substr(at, end - at);
    if (entry.starts_with(kVariable)) seen.config_file = fs::path(entry.substr(kVariable.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  struct stat info{};
  if (seen.config_file && ::stat(seen.config_file->c_str(), &info) == 0) {
    seen.config_mode = static_cast<fs::perms>(info.st_mode & 07777);
  }
  return seen;
}

// Files under `folder` whose bytes hold any form of the login.
std::vector<std::string> files_holding_the_login(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test::read_file(entry.path());
    for (const std::string& form : kLoginForms) {
      if (bytes.find(form) != std::string::npos) found.push_back(entry.path().string() + " holds " + form);
    }
  }
  return found;
}

class NpmLogin : public testing::Test {
 protected:
  NpmLogin() : registry_(locked_registry_root()) {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // The user's own settings and the machine's global ones: both must
    // still apply when npm gets a login.
    home_.write("registry/user.npmrc", "package-lock=false\n");
    env_.push_back(std::make_unique<test::ScopedEnv>("npm_config_globalconfig",
                                                     home_.write("global.npmrc", "save-exact=true\n").string()));
    home_.write("profile/package.json", R"({"name":"profile","version":"1.0.0","private":true})");
    const fs::path package = home_.path("packages/zyq-demo");
    home_.write("packages/zyq-demo/package.json", R"({"name":"zyq-demo","version":"1.0.0","main":"index.js"})");
    home_.write("packages/zyq-demo/index.js", "module.exports = 1;\n");
    registry_.publish(package);
  }

  fs::path locked_registry_root() {
    home_.write("registry/htpasswd", kUsers);
    return home_.path("registry");
  }

  // The registry's address with a login in it.
  std::string address_with(std::string_view password) const {
    return "http://alice:" + std::string(password) + "@" + registry_.url().substr(std::string_view("http://").size());
  }

  // Runs npm and looks at it right after it started.
  NpmResult install(std::string_view password, std::chrono::milliseconds limit) {
    return run_npm_install("zyq-demo", home_.path("profile"), " " + address_with(password) + " ", limit,
                           [&](pid_t pid) { seen_ = look_at(pid); });
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  SeenNpm seen_;
};

TEST_F(NpmLogin, NpmInstallsWithTheLoginThatNeitherItsCommandLineNorItsLogsShow) {
  const NpmResult result = install("p%40ss%3Aw0rd", 120s);
  EXPECT_TRUE(result) << result.error();

  EXPECT_TRUE(fs::exists(home_.path("profile/node_modules/zyq-demo/index.js")));
  EXPECT_NE(seen_.command_line.find(registry_.url()), std::string::npos) << seen_.command_line;
  for (const std::string& form : kLoginForms) {
    EXPECT_EQ(seen_.command_line.find(form), std::string::npos) << form << " in " << seen_.command_line;
    EXPECT_EQ(seen_.environment.find(form), std::string::npos) << form << " in npm's environment";
  }
  EXPECT_EQ(files_holding_the_login(home_.path("registry/npm-cache")), std::vector<std::string>());
  EXPECT_EQ(files_holding_the_login(home_.path("profile")), std::vector<std::string>());

  ASSERT_TRUE(seen_.config_file.has_value());
  EXPECT_EQ(seen_.config_mode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(*seen_.config_file));
  EXPECT_FALSE(fs::exists(seen_.config_file->parent_path()));

  // The user's settings (no lock file) and the global ones (exact versions).
  EXPECT_FALSE(fs::exists(home_.path("profile/package-lock.json")));
  EXPECT_NE(home_.read("profile/package.json").find(R"("zyq-demo":"1.0.0")"), std::string::npos)
      << home_.read("profile/package.json");
}

TEST_F(NpmLogin, TheLoginFileIsGoneAfterAFailureAndAfterTheTimeLimit) {
  struct Case {
    std::string password;
    std::chrono::milliseconds limit;
    std::string failure_start;
  };
  const Case cases[] = {
      {"wrong", 120s, "npm install 失败: "},
      {"p%40ss%3Aw0rd", 1ms, std::string(kNpmTimeoutText)},
  };
  for (const Case& c : cases) {
    seen_ = {};
    const NpmResult result = install(c.password, c.limit);
    ASSERT_FALSE(result) << c.password;
    EXPECT_TRUE(result.error().starts_with(c.failure_start)) << result.error();
    for (const std::string& form : kLoginForms) EXPECT_EQ(result.error().find(form), std::string::npos) << form;
    ASSERT_TRUE(seen_.config_file.has_value()) << c.password;
    EXPECT_FALSE(fs::exists(seen_.config_file->parent_path())) << c.password;
  }
}

}  // namespace
}  // namespace zyq::npm
