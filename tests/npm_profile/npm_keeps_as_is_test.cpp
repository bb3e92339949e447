// The rules by which npm keeps a put-back folder as it is, case by case:
// platform fields as npm weighs them, programs and their links, the
// packages nested in the folder, and where npm looks for a dependency.
#include "npm_profile/npm_keeps_as_is.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

TEST(NpmKeepsAsIs, EachRuleOfThePackageTree) {
  struct Case {
    std::string name;
    std::string plugin = "zyq-x";
    test::FileTable files;  // below the profile "p"
    std::optional<std::string> why;  // a part of it; none when npm keeps the folder
    bool with_lock = false;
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
      // npm skips an optional dependency its lock marks optional, or names
      // for another machine, that is not installed.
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
       .why = "依赖 mac 不在 npm 查找的位置",
       .with_lock = true},
      {.name = "a dependency the lock marks optional",
       .files = with(plugin(R"(, "dependencies": {"mac": "^1.0.0"})"),
                     {{"p/package-lock.json", optional_lock(R"("optional": true)")}}),
       .why = "依赖 mac 不在 npm 查找的位置",
       .with_lock = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home(with(c.files, {{"p/package.json", R"({"name": "p"})"}}));
    std::vector<NpmFile> locks;
    if (c.with_lock) locks.push_back(*read_npm_file(home.path("p/package-lock.json")));

    const auto why = why_npm_would_not_keep({home.path("p"), c.plugin}, locks);
    ASSERT_EQ(why.has_value(), c.why.has_value()) << why.value_or("");
    if (why) {
      EXPECT_NE(why->find(*c.why), std::string::npos) << *why;
    }
  }
}

}  // namespace
}  // namespace zyq::npm_profile
