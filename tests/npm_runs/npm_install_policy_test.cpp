/*
 * Tests the install policy by handing install_npm_package_with and install_npm_packages_with a
 * fake runner that answers from a script and records each package spec and registry it is asked
 * for. The cases pin down the policy: a failed attempt is retried once, and the public registry is
 * tried last only after a not-found answer from some other registry. Bad names or versions are
 * refused before npm starts. Several packages travel together in every attempt. Time-outs are
 * handled per AfterTimeOut, and the target's install lock is held while the runner runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "folder_tools/install_lock.h"
#include "npm/npm_texts.h"
#include "npm_runs/npm_install.h"
#include "support/temp_home.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

// Given to the policy as the public registry, so a fallback attempt can be recognised by this
// exact text.
constexpr std::string_view kPublic = "https://public.registry.test";

// One runner call as seen from outside: the "name@version" spec and the registry text exactly as
// received; the defaulted == lets whole attempt lists be compared.
struct Attempt {
  std::string package;
  std::string registry;
  bool operator==(const Attempt&) const = default;
};

// Answers each attempt from a script and remembers what it was asked.
struct ScriptedNpm {
  // Indexed by call order: the first call gets answers[0], the second answers[1].
  std::vector<npm::NpmResult> answers;
  std::vector<Attempt> asked;

  npm_runs::NpmRunner runner() {
    // The lambda captures this, so the ScriptedNpm must outlive every call through the returned
    // runner; each test keeps it alive across the install call.
    return [this](const std::string& package, const fs::path&, std::string_view registry) {
      asked.push_back({package, std::string(registry)});
      // A call past the end of the script gets an "unscripted" failure instead of reading out of
      // range, so an unexpected extra attempt shows up as a mismatch.
      const std::size_t at = asked.size() - 1;
      return at < answers.size() ? answers[at] : npm::NpmResult(std::unexpected("unscripted"));
    };
  }
};

// A one-second limit and a 1 ms pause keep retries fast, and naming kPublic fixes where a fallback
// must go.
npm_runs::NpmInstallSettings fast_settings() {
  return {.time_limit = std::chrono::seconds(1), .retry_pause = std::chrono::milliseconds(1),
          .public_registry = std::string(kPublic)};
}

struct PolicyCase {
  std::string label;
  std::string registry;
  std::vector<npm::NpmResult> answers;
  std::vector<Attempt> expected_attempts;
  npm::NpmResult expected;
};

// The expected result is the first failure, not the last: in the mirror case, answers ETARGET,
// "other" and "third" end in ETARGET. With a blank registry, or when the registry already is
// kPublic, not-found leads to no third attempt.
TEST(NpmInstallPolicy, RetriesOnceThenFallsBackToThePublicRegistryOnlyAfterNotFound) {
  const auto fail = [](std::string text) { return npm::NpmResult(std::unexpected(std::move(text))); };
  const npm::NpmResult ok;
  const std::string mirror = "http://127.0.0.1:9/mirror";
  const std::vector<PolicyCase> cases = {
      {"first attempt succeeds", mirror, {ok}, {{"p@1.0.0", mirror}}, ok},
      {"second attempt succeeds", mirror, {fail("npm install 失败: boom"), ok},
       {{"p@1.0.0", mirror}, {"p@1.0.0", mirror}}, ok},
      {"not found on a mirror: the public registry last", " " + mirror + " ",
       {fail("npm install 失败: ETARGET"), fail("other"), fail("third")},
       {{"p@1.0.0", " " + mirror + " "}, {"p@1.0.0", " " + mirror + " "}, {"p@1.0.0", std::string(kPublic)}},
       fail("npm install 失败: ETARGET")},
      {"the public registry rescues", mirror, {fail("E404 Not Found"), fail("E404 Not Found"), ok},
       {{"p@1.0.0", mirror}, {"p@1.0.0", mirror}, {"p@1.0.0", std::string(kPublic)}}, ok},
      {"not found without a configured registry", "  ", {fail("ETARGET"), fail("ETARGET")},
       {{"p@1.0.0", "  "}, {"p@1.0.0", "  "}}, fail("ETARGET")},
      {"not found on the public registry itself", std::string(kPublic), {fail("ETARGET"), fail("ETARGET")},
       {{"p@1.0.0", std::string(kPublic)}, {"p@1.0.0", std::string(kPublic)}}, fail("ETARGET")},
      {"other failures never fall back", mirror, {fail("ECONNREFUSED"), fail("ETARGET")},
       {{"p@1.0.0", mirror}, {"p@1.0.0", mirror}}, fail("ECONNREFUSED")},
      {"a timeout is retried", mirror, {fail("npm install 超时（5 分钟）"), ok},
       {{"p@1.0.0", mirror}, {"p@1.0.0", mirror}}, ok},
  };
  // One home serves every case; the profile path is only handed to the fake runner, which never
  // touches it.
  test::TempHome home;
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedNpm npm{.answers = c.answers};
    EXPECT_EQ(npm_runs::install_npm_package_with(npm.runner(), "p", home.path("profile"), c.registry, " 1.0.0 ", fast_settings()),
              c.expected);
    EXPECT_EQ(npm.asked, c.expected_attempts);
  }
}

// Each refusal must come back as its exact message with no runner call at all.
TEST(NpmInstallPolicy, RefusesWhatIsNoPackageWithoutStartingNpm) {
  test::TempHome home;
  const struct {
    std::string name;
    std::optional<std::string> version;
    std::string text;
  } cases[] = {
      {"owner/repo#packages/foo", std::nullopt,
       "「owner/repo#packages/foo」不是 npm 包名，而是 GitHub 仓库子目录引用（monorepo 插件），暂不支持一键安装。"
       "请到该插件的 GitHub 仓库查看其真实 npm 包名后再试，或在 ZYQ 中执行: zyq plugin add "
       "github:owner/repo/tree/main/packages/foo"},
      {"--registry=http://evil", std::nullopt, "「--registry=http://evil」不是合法的 npm 包名"},
      {"-g", std::nullopt, "「-g」不是合法的 npm 包名"},
      {"..", std::nullopt, "「..」不是合法的 npm 包名"},
      {"left-pad", "file:../../x", "「file:../../x」不是合法的版本号"},
      {"left-pad", "--foo", "「--foo」不是合法的版本号"},
  };
  for (const auto& c : cases) {
    ScriptedNpm npm;
    const auto result = npm_runs::install_npm_package_with(npm.runner(), c.name, home.path("profile"), "", c.version,
                                                 fast_settings());
    EXPECT_EQ(result, npm::NpmResult(std::unexpected(c.text))) << c.name;
    EXPECT_TRUE(npm.asked.empty()) << c.name;
  }
  // Refusal happens before anything touches the target, so the profile folder is never created.
  EXPECT_FALSE(fs::exists(home.path("profile")));
}

// Several packages go to npm in one run, every attempt naming them all, so
// that npm installs all of them or none; a name or version npm must not be
// handed stops the whole install before npm starts. A step that waits one
// time limit does not try again after a time-out.
TEST(NpmInstallPolicy, SeveralPackagesGoToNpmTogether) {
  const auto fail = [](std::string text) { return npm::NpmResult(std::unexpected(std::move(text))); };
  const std::string mirror = "http://127.0.0.1:9/mirror";
  const std::vector<npm_runs::NpmPackageRequest> plugin_and_peer = {{.name = "zyq-p", .version = "1.1.0"},
                                                          {.name = "peer", .version = " ^2.0.0 "}};
  // The peer's range " ^2.0.0 " is trimmed before being joined into its spec.
  const std::vector<std::string> both = {"zyq-p@1.1.0", "peer@^2.0.0"};
  struct Case {
    std::string label;
    std::vector<npm_runs::NpmPackageRequest> packages;
    // GiveUp ends the install on the first time-out; TryAgain retries it like any other failure.
    npm_runs::AfterTimeOut after_time_out;
    std::vector<npm::NpmResult> answers;
    std::vector<std::vector<std::string>> expected_attempts;
    npm::NpmResult expected;
  };
  const std::vector<Case> cases = {
      {"one run installs both", plugin_and_peer, npm_runs::AfterTimeOut::GiveUp, {npm::NpmResult()}, {both}, {}},
      {"a retry names both again", plugin_and_peer, npm_runs::AfterTimeOut::GiveUp, {fail("boom"), npm::NpmResult()},
       {both, both}, {}},
      {"not found: the public registry with both", plugin_and_peer, npm_runs::AfterTimeOut::GiveUp,
       {fail("E404 Not Found"), fail("E404 Not Found"), fail("E404 Not Found")}, {both, both, both},
       fail("E404 Not Found")},
      {"a time-out ends a step that waits once", plugin_and_peer, npm_runs::AfterTimeOut::GiveUp,
       {fail(std::string(npm::kNpmTimeoutText))}, {both}, fail(std::string(npm::kNpmTimeoutText))},
      {"a time-out is retried where the install always did", plugin_and_peer, npm_runs::AfterTimeOut::TryAgain,
       {fail(std::string(npm::kNpmTimeoutText)), npm::NpmResult()}, {both, both}, {}},
      {"a peer npm could take for an option", {{.name = "zyq-p", .version = "1.1.0"}, {.name = "--global"}},
       npm_runs::AfterTimeOut::GiveUp, {}, {}, fail("「--global」不是合法的 npm 包名")},
      {"a peer's range npm would read as a path", {{.name = "zyq-p"}, {.name = "peer", .version = "file:../x"}},
       npm_runs::AfterTimeOut::GiveUp, {}, {}, fail("「file:../x」不是合法的版本号")},
  };
  test::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> registries;
    // Captures the current case by reference, so answers follow the case being run.
    const npm_runs::NpmListRunner runner = [&](const std::vector<std::string>& packages, const fs::path&,
                                     std::string_view registry) {
      asked.push_back(packages);
      registries.emplace_back(registry);
      const std::size_t at = asked.size() - 1;
      return at < c.answers.size() ? c.answers[at] : npm::NpmResult(std::unexpected("unscripted"));
    };
    npm_runs::NpmInstallSettings settings = fast_settings();
    settings.after_time_out = c.after_time_out;
    EXPECT_EQ(npm_runs::install_npm_packages_with(runner, c.packages, home.path("profile"), mirror, settings), c.expected);
    EXPECT_EQ(asked, c.expected_attempts);
    // Only a three-attempt case has fallen back, and its last registry must be the public one.
    if (registries.size() == 3) EXPECT_EQ(registries.back(), kPublic);
  }
}

TEST(NpmInstallPolicy, HoldsTheTargetsInstallLockWhileNpmRuns) {
  test::TempHome home;
  const fs::path target = home.path("profile");
  bool lock_was_taken = false;
  const npm_runs::NpmRunner runner = [&](const std::string&, const fs::path& folder, std::string_view) -> npm::NpmResult {
    // A probe that does not wait tells whether the lock is held.
    auto probe = folder_tools::lock_install_target(folder, std::chrono::milliseconds(0));
    // A zero-wait probe fails with timed_out exactly when someone else holds the lock, which here
    // can only be the install in progress.
    lock_was_taken = !probe && probe.error() == UpdaterError::io(std::make_error_code(std::errc::timed_out));
    return {};
  };
  // ASSERT stops the test here, because the lock checks below mean nothing if the install failed.
  ASSERT_TRUE(npm_runs::install_npm_package_with(runner, "p", target, "", std::nullopt, fast_settings()));
  EXPECT_TRUE(lock_was_taken);
  // A fresh lock succeeding after the call shows the install released its hold on return.
  auto again = folder_tools::lock_install_target(target);
  EXPECT_TRUE(again.has_value()) << "released afterwards";
  // The lock lives elsewhere: the profile holds nothing of ours.
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace zyq::npm_runs
