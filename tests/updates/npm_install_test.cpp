// Real npm installing from a real registry (verdaccio) on 127.0.0.1.
#include "npm_runs/npm_install.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "npm/npm_texts.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test runs real npm against a registry inside its own TempHome.
class RealNpm : public testing::Test {
 protected:
  RealNpm() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    // Both spellings of the registry variable are cleared (nullopt) so that only the registry each
    // call passes is used.
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // A private package.json makes the profile folder the place where npm installs.
    home_.write("profile/package.json", R"({"name":"profile","version":"1.0.0","private":true})");
  }

  // extra_package_keys is spliced in right after "main" and so must begin with a comma, as the
  // hanging package's scripts key does.
  void publish(std::string_view name, std::string_view version, std::string_view extra_package_keys = "",
               const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // Each version gets its own folder, so publishing 1.1.0 leaves 1.0.0's files alone.
    const fs::path folder = home_.root() / "packages" / (std::string(name) + "@" + std::string(version));
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << R"({"name":")" << name << R"(","version":")" << version
                                            << R"(","main":"index.js")" << extra_package_keys << "}";
    // index.js exports its version, and installed_version reads that line back.
    std::ofstream(folder / "index.js") << "module.exports = '" << version << "';\n";
    for (const auto& [file, content] : files) std::ofstream(folder / file) << content;
    registry_.publish(folder);
  }

  std::string installed_version(std::string_view package) const {
    // A missing package leaves the stream failed, so getline gives an empty line.
    std::ifstream in(home_.path("profile/node_modules") / package / "index.js");
    std::string line;
    std::getline(in, line);
    return line;
  }

  fs::path profile() const { return home_.path("profile"); }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(RealNpm, InstallsPlainAndScopedPackages) {
  publish("zyq-demo", "1.0.0");
  publish("zyq-demo", "1.1.0");
  publish("@zyq-test/scoped", "2.0.0");
  const npm_runs::NpmInstallSettings settings{.public_registry = registry_.url()};

  // The spaces around the registry and the version must not stop the install, and a default
  // NpmResult means success.
  ASSERT_EQ(npm_runs::install_npm_package("zyq-demo", profile(), " " + registry_.url() + " ", " 1.0.0 ", settings), npm::NpmResult());
  EXPECT_EQ(installed_version("zyq-demo"), "module.exports = '1.0.0';");
  // With no version given, npm takes whatever the registry offers; only 2.0.0 was published.
  ASSERT_EQ(npm_runs::install_npm_package("@zyq-test/scoped", profile(), registry_.url(), std::nullopt, settings), npm::NpmResult());
  EXPECT_EQ(installed_version("@zyq-test/scoped"), "module.exports = '2.0.0';");
}

TEST_F(RealNpm, MissingVersionsFailWithTheFirstTextOrFindThePublicRegistry) {
  publish("zyq-demo", "1.1.0");
  const npm_runs::NpmInstallSettings settings{.public_registry = registry_.url()};

  // Missing on the only registry there is: the first failure is reported.
  const auto missing = npm_runs::install_npm_package("zyq-demo", profile(), registry_.url(), "9.9.9", settings);
  ASSERT_FALSE(missing);
  // The error keeps the fixed Chinese prefix and npm's own text, which says_not_found must still
  // recognise.
  EXPECT_TRUE(missing.error().starts_with("npm install 失败: ")) << missing.error();
  EXPECT_TRUE(npm::says_not_found(missing.error())) << missing.error();

  // A configured mirror that knows nothing: the public registry rescues.
  test::FakeHttpServer mirror;
  const auto rescued = npm_runs::install_npm_package("zyq-demo", profile(), mirror.base_url(), "1.1.0", settings);
  ASSERT_EQ(rescued, npm::NpmResult());
  EXPECT_EQ(installed_version("zyq-demo"), "module.exports = '1.1.0';");
  // The mirror was asked first, before the public registry rescued the install.
  EXPECT_FALSE(mirror.requests().empty());
}

// The install script never ends, and it puts a child into a session of its
// own (out of npm's process group): once the limit has passed, neither
// npm nor the script nor that child runs any more.
TEST_F(RealNpm, TheTimeLimitKillsNpmAndEverythingItsInstallScriptStarted) {
  // The script starts a detached `sleep 600` in a session of its own, writes its own pid and that
  // child's pid to HANG_PID_FILE, and then never exits.
  publish("zyq-hang", "1.0.0", R"(,"scripts":{"install":"node hang.js"})",
          {{"hang.js",
            "const child = require('child_process').spawn('sleep', ['600'], {detached: true, stdio: 'ignore'});\n"
            "require('fs').writeFileSync(process.env.HANG_PID_FILE, process.pid + ' ' + child.pid);\n"
            "setInterval(() => {}, 1000);\n"}});
  const fs::path pid_file = home_.path("hang.pid");
  // npm passes this variable on to the install script, which reads it through process.env.
  test::ScopedEnv pid_env("HANG_PID_FILE", pid_file.string());

  // Long enough for npm to reach the install script on a busy machine; the
  // script never ends, so the limit always fires.
  const auto result = npm::run_npm_install("zyq-hang", profile(), registry_.url(), 30s);
  // Only the timeout text may come back, as the error.
  ASSERT_EQ(result, npm::NpmResult(std::unexpected(std::string(npm::kNpmTimeoutText))));
  std::ifstream in(pid_file);
  // Zeros stay if the pid file was never written, and the asserts below report that.
  pid_t script = 0;
  pid_t escaped = 0;
  in >> script >> escaped;
  ASSERT_GT(script, 0) << "the install script never ran";
  ASSERT_GT(escaped, 0);
  EXPECT_TRUE(test::wait_until_ended(script));
  EXPECT_TRUE(test::wait_until_ended(escaped)) << "the script's own session outlived npm's time limit";
  // If the escaped child outlived the check, it is killed here so it cannot outlast the test.
  if (!test::process_has_ended(escaped)) ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace zyq::updates
