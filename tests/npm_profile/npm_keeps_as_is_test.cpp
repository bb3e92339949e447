// The rules by which npm keeps a put-back folder as it is, case by case:
// platform fields as npm weighs them, programs and their links, the
// packages nested in the folder, and where npm looks for a dependency,
// a peer and an optional one. Where a row says so, real npm decides its
// expected column: npm installs in the profile as laid out, with no
// registry to reach, and keeps the folder only if it needs nothing.
#include "npm_profile/npm_keeps_as_is.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

// Whether npm's next install in `profile`, with no registry to reach and
// its own cache and settings under `home`, succeeds and leaves the folder
// of `plugin` as it is.
bool npm_keeps(const fs::path& home, const fs::path& profile, const std::string& plugin) {
  const updates_test::Tree before = updates_test::tree_of(profile / "node_modules" / plugin);
  const auto outcome = platform::run_child(
      {.program = "npm",
       .lookup = platform::ProgramLookup::SearchPath,
       .arguments = {"install", "--prefix", profile.string(), "--registry", "http://127.0.0.1:9", "--fetch-retries",
                     "0", "--no-audit", "--no-fund", "--cache", (home / "npm-cache").string(), "--userconfig",
                     (home / "npmrc").string()}});
  if (!outcome) throw std::runtime_error("cannot start npm: " + outcome.error().message());
  return outcome->status.succeeded() && fs::exists(profile / "node_modules" / plugin) &&
         updates_test::tree_of(profile / "node_modules" / plugin) == before;
}

TEST(NpmKeepsAsIs, EachRuleOfThePackageTree) {
  struct Case {
    std::string name;
    std::string plugin = "zyq-x";
    test::FileTable files;  // below the profile "p"
    std::optional<std::string> why;  // a part of it; none when npm keeps the folder
    bool with_lock = false;
    // The lock of npm's that holds the tree, when another than package-lock.json.
    std::string lock_file = "p/package-lock.json";
    // Real npm confirms the column: its package.json names what the
    // profile holds.
    bool npm_decides = false;
  };
  const std::string lock = R"({"lockfileVersion": 3, "packages": {"": {}, "node_modules/base": {"version": "0.9.0"}}})";
  const auto optional_lock = [](const std::string& members) {
    return R"({"lockfileVersion": 3, "packages": {"": {}, "node_modules/mac": {"version": "1.0.0", )" + members + "}}}";
  };
  const auto plugin = [](const std::string& members) {
    return test::FileTable{{"p/node_modules/zyq-x/package.json", R"({"name": "zyq-x", "version": "1.0.0")" + members + "}"}};
  };
  const auto with = [](test::FileTable files, const test::FileTable& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  const auto profile_naming = [](const std::string& dependencies) {
    return test::FileTable{{"p/package.json", R"({"name": "p", "dependencies": {"zyq-x": "^1.0.0")" + dependencies + "}}"}};
  };
  const std::string optional_peer =
      R"(, "peerDependencies": {"opt-peer": "^1.0.0"}, "peerDependenciesMeta": {"opt-peer": {"optional": true}})";
  const std::string peer_b = R"(, "peerDependencies": {"dep-b": "^1.0.0"})";
  const test::FileTable nested_b = {
      {"p/node_modules/zyq-x/node_modules/dep-b/package.json", R"({"name": "dep-b", "version": "1.0.0"})"}};
  const auto profile_b = [](const std::string& version) {
    return test::FileTable{{"p/node_modules/dep-b/package.json", R"({"name": "dep-b", "version": ")" + version + "\"}"}};
  };
  // npm's hidden lock, as npm wrote it after it skipped the optional
  // dependency on this machine; it names only what is on disk.
  const std::string hidden_lock =
      R"({"name": "p", "lockfileVersion": 3, "requires": true, "packages": {"node_modules/zyq-x": )"
      R"({"version": "1.0.0", "optionalDependencies": {"mac": "^1.0.0"}}}})";
  const std::vector<Case> cases = {
      {.name = "a plain package", .files = plugin("")},
      {.name = "every system but another", .files = plugin(R"(, "os": ["!win32"])")},
      {.name = "every system but this one", .files = plugin(R"(, "os": ["!linux"])"), .why = "os 字段不含本机（linux）"},
      {.name = "no system named", .files = plugin(R"(, "os": [])")},
      {.name = "any system", .files = plugin(R"(, "os": "any")")},
      {.name = "another C library", .files = plugin(R"(, "libc": ["musl"])"), .why = "libc 字段不含本机"},
      {.name = "a system field npm cannot read", .files = plugin(R"(, "os": 5)"), .why = "os 字段格式错误"},
      {.name = "one program, its link missing", .files = plugin(R"(, "bin": "cli.js")"),
       .why = "程序 zyq-x 在 node_modules/.bin 中没有链接"},
      {.name = "a program named with a path", .files = plugin(R"(, "bin": {"../zw": "cli.js"})"),
       .why = "程序名 ../zw 无效"},
      {.name = "programs in a folder of their own", .files = plugin(R"(, "directories": {"bin": "tools"})"),
       .why = "directories.bin"},
      {.name = "a scoped package's program linked beside its scope",
       .plugin = "@s/zyq-x",
       .files = {{"p/node_modules/@s/zyq-x/package.json", R"({"name": "@s/zyq-x", "version": "1.0.0", "bin": "cli.js"})"},
                 {"p/node_modules/.bin/zyq-x", ""}}},
      {.name = "a nested scoped package",
       .files = with(plugin(R"(, "dependencies": {"@t/inner": "~2.1.0"})"),
                     {{"p/node_modules/zyq-x/node_modules/@t/inner/package.json",
                       R"({"name": "@t/inner", "version": "2.1.3"})"}})},
      {.name = "a file among the nested packages",
       .files = with(plugin(""), {{"p/node_modules/zyq-x/node_modules/README", "no package"}}),
       .why = "node_modules/zyq-x/node_modules/README: 不是普通文件夹"},
      // npm takes the nearest package of the name, even at a version the
      // dependency does not accept.
      {.name = "the nearest package at another version",
       .files = with(plugin(R"(, "dependencies": {"base": "^1.0.0"})"),
                     {{"p/node_modules/zyq-x/node_modules/base/package.json", R"({"name": "base", "version": "2.0.0"})"},
                      {"p/node_modules/base/package.json", R"({"name": "base", "version": "1.0.0"})"}}),
       .why = "依赖 base 的版本 2.0.0 不满足 ^1.0.0"},
      {.name = "the profile's package, needing more of its own",
       .files = with(plugin(R"(, "dependencies": {"base": "^1.0.0"})"),
                     {{"p/node_modules/base/package.json",
                       R"({"name": "base", "version": "1.0.0", "peerDependencies": {"gone": "*"}})"}}),
       .why = "node_modules/base: 依赖 gone 不在 npm 查找的位置"},
      // With a lock, npm goes by what the lock names of the profile's packages.
      {.name = "the profile's package at another version in the lock",
       .files = with(plugin(R"(, "dependencies": {"base": "^1.0.0"})"),
                     {{"p/node_modules/base/package.json", R"({"name": "base", "version": "1.0.0"})"},
                      {"p/package-lock.json", lock}}),
       .why = "依赖 base 在 package-lock.json 中没有满足 ^1.0.0 的版本",
       .with_lock = true},
      {.name = "the profile's package in the lock, whatever it needs on disk",
       .files = with(plugin(R"(, "dependencies": {"base": "<1"})"),
                     {{"p/node_modules/base/package.json",
                       R"({"name": "base", "version": "0.9.0", "peerDependencies": {"gone": "*"}})"},
                      {"p/package-lock.json", lock}}),
       .with_lock = true},
      // npm never removes a package because an optional dependency of it is
      // not installed, with a lock or without, whatever the lock says of it.
      {.name = "an optional dependency not installed, in a profile without a lock",
       .files = with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"), profile_naming("")),
       .npm_decides = true},
      {.name = "an optional dependency the lock marks optional",
       .files = with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"),
                     {{"p/package-lock.json", optional_lock(R"("optional": true)")}}),
       .with_lock = true},
      {.name = "an optional dependency the lock names for another system",
       .files = with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"),
                     {{"p/package-lock.json", optional_lock(R"("os": ["darwin"])")}}),
       .with_lock = true},
      {.name = "an optional dependency the lock names for this machine",
       .files = with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"),
                     {{"p/package-lock.json", optional_lock(R"("os": ["linux"])")}}),
       .with_lock = true},
      // npm replaces one at a version its range refuses, or removes it.
      {.name = "an optional dependency at a version its range refuses",
       .files = with(with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"), profile_naming("")),
                     {{"p/node_modules/zyq-x/node_modules/mac/package.json",
                       R"({"name": "mac", "version": "2.0.0"})"}}),
       .why = "依赖 mac 的版本 2.0.0 不满足 ^1.0.0",
       .npm_decides = true},
      {.name = "a dependency the lock marks optional",
       .files = with(plugin(R"(, "dependencies": {"mac": "^1.0.0"})"),
                     {{"p/package-lock.json", optional_lock(R"("optional": true)")}}),
       .why = "依赖 mac 不在 npm 查找的位置",
       .with_lock = true},
      {.name = "an optional dependency npm skipped, in a profile with only npm's hidden lock",
       .files = with(with(plugin(R"(, "optionalDependencies": {"mac": "^1.0.0"})"), profile_naming("")),
                     {{"p/node_modules/.package-lock.json", hidden_lock}}),
       .with_lock = true,
       .lock_file = "p/node_modules/.package-lock.json",
       .npm_decides = true},
      // An optional peer npm installs only when asked; one that is there
      // must still be at a version its range accepts.
      {.name = "an optional peer not installed",
       .files = with(plugin(optional_peer), profile_naming("")),
       .npm_decides = true},
      {.name = "an optional peer at a version its range refuses",
       .files = with(with(plugin(optional_peer), profile_naming(R"(, "opt-peer": "^2.0.0")")),
                     {{"p/node_modules/opt-peer/package.json", R"({"name": "opt-peer", "version": "2.0.0"})"}}),
       .why = "依赖 opt-peer 的版本 2.0.0 不满足 ^1.0.0",
       .npm_decides = true},
      // npm looks for a peer beside the package that needs it, never inside.
      {.name = "a peer beside the package",
       .files = with(with(plugin(peer_b), profile_naming(R"(, "dep-b": "^1.0.0")")), profile_b("1.0.0")),
       .npm_decides = true},
      {.name = "a peer inside the package, another version beside it",
       .files = with(with(with(plugin(peer_b), profile_naming(R"(, "dep-b": "^2.0.0")")), profile_b("2.0.0")), nested_b),
       .why = "依赖 dep-b 的版本 2.0.0 不满足 ^1.0.0",
       .npm_decides = true},
      // npm only warns of this one, until the profile holds the package at
      // another version: the rule counts no peer inside the package.
      {.name = "a peer inside the package only",
       .files = with(with(plugin(peer_b), profile_naming("")), nested_b),
       .why = "依赖 dep-b 不在 npm 查找的位置"},
  };
  // npm reads no settings or cache of the user's.
  test::TempHome npm_home;
  npm_home.write("npmrc", "");
  std::vector<std::unique_ptr<test::TempHome>> homes;
  std::vector<std::future<bool>> npm_verdicts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool named = std::ranges::any_of(c.files, [](const auto& file) { return file.first == "p/package.json"; });
    homes.push_back(std::make_unique<test::TempHome>(named ? c.files : with(c.files, {{"p/package.json", R"({"name": "p"})"}})));
    const test::TempHome& home = *homes.back();
    std::vector<NpmFile> locks;
    if (c.with_lock) locks.push_back(*read_npm_file(home.path(c.lock_file)));

    const auto why = why_npm_would_not_keep({home.path("p"), c.plugin}, locks);
    EXPECT_EQ(why.has_value(), c.why.has_value()) << why.value_or("");
    if (why && c.why) {
      EXPECT_NE(why->find(*c.why), std::string::npos) << *why;
    }
    if (c.npm_decides) {
      npm_verdicts.push_back(std::async(std::launch::async, npm_keeps, npm_home.root(), home.path("p"), c.plugin));
    }
  }
  // npm's runs, side by side: npm agrees with each column it decides.
  std::size_t verdict = 0;
  for (const Case& c : cases) {
    if (!c.npm_decides) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(npm_verdicts[verdict++].get(), !c.why.has_value());
  }
}

// An update's new tree weighs the same rules, but asks what npm installs:
// `npm install` fetches an optional dependency that is not installed
// unless npm skips it on this machine, while the folder would stay either
// way.
TEST(NpmKeepsAsIs, AnUpdateCountsTheOptionalDependencyNpmWouldFetch) {
  struct Case {
    std::string name;
    test::FileTable files;  // below the profile "p"
    std::optional<std::string> installs;
  };
  const std::string lock_for = R"({"lockfileVersion": 3, "packages": {"": {}, "node_modules/mac": )"
                               R"({"version": "1.0.0", "os": [")";
  const std::vector<Case> cases = {
      {"without a lock", {}, "依赖 mac 不在 npm 查找的位置"},
      {"a lock naming it for this machine", {{"p/package-lock.json", lock_for + R"(linux"]}}})"}},
       "依赖 mac 不在 npm 查找的位置"},
      {"a lock naming it for another system", {{"p/package-lock.json", lock_for + R"(darwin"]}}})"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home(c.files);
    home.write("p/package.json", R"({"name": "p"})");
    home.write("p/node_modules/zyq-x/package.json", R"({"name": "zyq-x", "version": "1.0.0"})");
    const fs::path new_tree = home.write("new/package.json", R"({"name": "zyq-x", "version": "1.1.0",)"
                                                             R"( "optionalDependencies": {"mac": "^1.0.0"}})")
                                  .parent_path();
    const auto installs = what_npm_would_install({home.path("p"), "zyq-x"}, new_tree);
    EXPECT_EQ(installs, c.installs);
    const NpmTree tree(home.path("p"));
    EXPECT_EQ(why_npm_would_not_keep({home.path("p"), "zyq-x"}, tree, OwnPrograms::linked, new_tree), std::nullopt);
  }
}

}  // namespace
}  // namespace zyq::npm_profile
