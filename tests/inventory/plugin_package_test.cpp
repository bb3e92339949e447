/*
 * Tests how a package folder is judged a plugin and turned into a record: is_plugin_package on
 * keyword values, github_repo_from_repository on repository strings, read_plugin_package on
 * folders built from file tables, and find_package_root on the search for the enclosing
 * package.json. Most tests are tables of cases; each case gets its own TempHome, so no files carry
 * over, and a trace or streamed label names the failing row. Package texts come from package_json,
 * which adds members after the name.
 */
#include "inventory/plugin_package.h"

#include <gtest/gtest.h>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

using test::package_json;
using test::TempHome;

// Only a JSON array counts, and matching is exact: case differs or an extra letter fails, while
// non-string elements such as 1 and null are passed over rather than failing the whole check.
TEST(IsPluginPackage, OnlyAnArrayWithAMarkerKeywordCounts) {
  struct Case {
    const char* keywords;
    bool plugin;
  };
  const Case cases[] = {
      {R"(["zyq-plugin"])", true},
      {R"(["tool", "quillora-harness-plugin"])", true},
      {R"([1, null, "zyq-plugin"])", true},
      {R"("zyq-plugin")", false},
      {R"(["ZYQ-PLUGIN", "zyq-plugins"])", false},
      {R"({"0": "zyq-plugin"})", false},
      {"[]", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    // Each row's text is parsed as JSON here, so rows can give a bare string, an object keyed "0",
    // or null as well as arrays.
    EXPECT_EQ(is_plugin_package(nlohmann::json::parse(c.keywords)), c.plugin) << c.keywords;
  }
}

TEST(GithubRepoFromRepository, KeepsOwnerAndRepositoryOfGithubAddressesOnly) {
  struct Case {
    const char* repository;
    const char* repo;
  };
  // The rows fix the rules: every leading "git+" and every trailing ".git" of an address is
  // removed, the "github:" shorthand keeps its ".git", and an address on another host, a bare
  // owner/repo or one without a repository part gives the empty string.
  const Case cases[] = {
      {"https://github.com/owner/repo", "owner/repo"},
      {"git+https://github.com/owner/repo.git", "owner/repo"},
      {"git+git+https://github.com/owner/repo.git.git", "owner/repo"},
      {"git://github.com/owner/repo", ""},  // what is left is no address of the known forms
      {"git+ssh://git@github.com/owner/repo.git", "owner/repo"},
      {"git@github.com:owner/repo.git", "owner/repo"},
      {"github:owner/repo.git", "owner/repo.git"},
      {"https://gitlab.com/owner/repo", ""},
      {"owner/repo", ""},
      {"https://github.com/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(github_repo_from_repository(c.repository), c.repo) << c.repository;
}

TEST(ReadPluginPackage, DecidesWhichPackagesArePlugins) {
  struct Case {
    const char* label;
    test::FileTable files;
    const char* folder;
    bool plugin;
    const char* type;
    bool bundled;
  };
  // The name decides first: a "zyq-" name, or a scoped name whose part after the slash starts with
  // "zyq-", gives type "plugin", while "@quillora-ai/" names and "zyqmarket" with a keyword give
  // "agent-core". Keywords alone give "plugin". The profile package itself is refused even when
  // listed. "weather" qualifies only by being listed in the enclosing package.json, so the broken
  // enclosing file leaves it out.
  const Case cases[] = {
      {"zyq- prefix", {{"p/zyq-weather/package.json", package_json("zyq-weather")}}, "p/zyq-weather", true, "plugin", false},
      {"scoped zyq- part", {{"p/@acme/zyq-tool/package.json", package_json("@acme/zyq-tool")}}, "p/@acme/zyq-tool", true, "plugin", false},
      {"product scope with keyword",
       {{"p/core/package.json", package_json("@quillora-ai/core", R"("keywords": ["zyq-plugin"])")}}, "p/core", true, "agent-core", false},
      {"market package", {{"p/m/package.json", package_json("zyqmarket", R"("keywords": ["zyq-plugin"])")}}, "p/m", true, "agent-core", false},
      {"keyword only", {{"p/w/package.json", package_json("weather", R"("keywords": ["quillora-harness-plugin"])")}}, "p/w", true, "plugin", false},
      {"keywords as a string", {{"p/w/package.json", package_json("weather", R"("keywords": "zyq-plugin")")}}, "p/w", false, "", false},
      {"unrelated package", {{"p/w/package.json", package_json("left-pad")}}, "p/w", false, "", false},
      {"profile package even when listed",
       {{"prof/package.json", R"({"dependencies": {"zyq-profile-main": "1.0.0"}})"},
        {"prof/node_modules/zyq-profile-main/package.json", package_json("zyq-profile-main", R"("keywords": ["zyq-plugin"])")}},
       "prof/node_modules/zyq-profile-main", false, "", false},
      {"listed in the profile's dependencies",
       {{"prof/package.json", R"({"dependencies": {"weather": "^1.0.0"}})"},
        {"prof/node_modules/weather/package.json", package_json("weather")}},
       "prof/node_modules/weather", true, "plugin", true},
      {"scoped, listed in the profile's bundles",
       {{"prof/package.json", R"({"zyq": {"profile": {"bundles": ["@scope/tool"]}}})"},
        {"prof/node_modules/@scope/tool/package.json", package_json("@scope/tool")}},
       "prof/node_modules/@scope/tool", true, "plugin", true},
      {"enclosing package unreadable",
       {{"prof/package.json", "{broken"}, {"prof/node_modules/weather/package.json", package_json("weather")}},
       "prof/node_modules/weather", false, "", false},
      {"name is no string", {{"p/w/package.json", R"({"name": 7, "keywords": ["zyq-plugin"]})"}}, "p/w", false, "", false},
      {"malformed package.json", {{"p/w/package.json", R"({"name": "zyq-w",})"}}, "p/w", false, "", false},
      {"no package.json", {{"p/w/index.js", ""}}, "p/w", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home(c.files);
    const auto info = read_plugin_package(home.path(c.folder));
    // A package that is no plugin must give an empty result, and continue skips the field checks
    // for it.
    ASSERT_EQ(info.has_value(), c.plugin);
    if (!info) continue;
    EXPECT_EQ(info->manifest.type, c.type);
    EXPECT_EQ(info->bundled, c.bundled);
    // The install path is the folder exactly as passed in, in string form.
    EXPECT_EQ(info->install_path, home.path(c.folder).string());
  }
}

TEST(ReadPluginPackage, BuildsTheRecordFromThePackageKeys) {
  TempHome home(test::FileTable{{"p/zyq-a/package.json", R"({
      "name": "zyq-a", "version": "1.2.3", "description": "天气",
      "author": {"name": "Ann", "email": "a@example.org"}, "homepage": "https://example.org/a",
      "repository": {"type": "git", "url": "git+https://github.com/owner/repo.git"}})"}});
  const auto info = read_plugin_package(home.path("p/zyq-a"));
  ASSERT_TRUE(info);
  // Both id and name come from "name", author from author.name, github_repo from repository.url
  // through github_repo_from_repository, and enabled starts true.
  PluginManifest expected{.id = "zyq-a",
                          .name = "zyq-a",
                          .description = "天气",
                          .github_repo = "owner/repo",
                          .current_version = "1.2.3",
                          .enabled = true,
                          .type = "plugin",
                          .author = "Ann",
                          .homepage = "https://example.org/a"};
  EXPECT_EQ(info->manifest, expected);
  EXPECT_FALSE(info->update_available);
  // Reading a package sets none of the release, market or check fields.
  EXPECT_FALSE(info->latest_version || info->release_url || info->download_url || info->release_notes ||
               info->check_error || info->description_zh || info->description_en || info->category || info->stars ||
               info->downloads || info->sha256);
}

TEST(ReadPluginPackage, KeysOfTheWrongKindTakeTheirDefaults) {
  struct Case {
    const char* members;
    const char* version;
    const char* author;
    const char* repo;
  };
  // A key of the wrong JSON kind falls back rather than failing the read: version to "0.0.0", the
  // rest to "". A string author is kept whole, an author object needs a string name, and a
  // repository string goes through the same parsing as repository.url, so a non-GitHub address
  // still gives "".
  const Case cases[] = {
      {R"("version": 2)", "0.0.0", "", ""},
      {R"("author": {"email": "x@example.org"})", "0.0.0", "", ""},
      {R"("author": "Bob <b@example.org>", "repository": "git@github.com:o/r.git")", "0.0.0", "Bob <b@example.org>", "o/r"},
      {R"("repository": {"url": 5}, "description": null, "homepage": [])", "0.0.0", "", ""},
      {R"("repository": "https://bitbucket.org/o/r")", "0.0.0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    TempHome home(test::FileTable{{"p/zyq-a/package.json", package_json("zyq-a", c.members)}});
    const auto info = read_plugin_package(home.path("p/zyq-a"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->manifest.current_version, c.version);
    EXPECT_EQ(info->manifest.author, c.author);
    EXPECT_EQ(info->manifest.github_repo, c.repo);
    EXPECT_EQ(info->manifest.description, "");
    EXPECT_EQ(info->manifest.homepage, "");
  }
}

// Only the nearest regular file named package.json is consulted, and it is asked about the
// folder's own name, so the package's name inside plays no part.
TEST(FindPackageRoot, TakesTheNearestPackageFileWithinFourFolders) {
  struct Case {
    const char* label;
    test::FileTable files;
    const char* folder;
    bool bundled;
  };
  // From a/b/c/d/w the folders tried are d, c, b and then a, the fourth, which lists w; from
  // a/b/c/d/e/w, a would be the fifth and is never reached.
  const Case cases[] = {
      // The nearest package.json decides, even when a farther one lists the package.
      {"nearest file decides",
       {{"a/package.json", R"({"dependencies": {"w": "1"}})"}, {"a/b/package.json", R"({"dependencies": {}})"},
        {"a/b/w/package.json", package_json("w")}},
       "a/b/w", false},
      {"four folders up",
       {{"a/package.json", R"({"dependencies": {"w": "1"}})"}, {"a/b/c/d/w/package.json", package_json("w")}},
       "a/b/c/d/w", true},
      {"five folders up is too far",
       {{"a/package.json", R"({"dependencies": {"w": "1"}})"}, {"a/b/c/d/e/w/package.json", package_json("w")}},
       "a/b/c/d/e/w", false},
      // A folder named package.json is not the enclosing package.
      {"folder named package.json is passed over",
       {{"a/package.json", R"({"dependencies": {"w": "1"}})"}, {"a/b/package.json/x", ""},
        {"a/b/w/package.json", package_json("w")}},
       "a/b/w", true},
      {"bundles must hold strings",
       {{"a/package.json", R"({"zyq": {"profile": {"bundles": [["w"]]}}})"}, {"a/w/package.json", package_json("w")}},
       "a/w", false},
      {"the folder's name, not the package's, is looked up",
       {{"a/package.json", R"({"dependencies": {"w": "1"}})"}, {"a/other/package.json", package_json("w")}},
       "a/other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home(c.files);
    // The result is a bool: whether the nearest enclosing package lists the folder in its
    // dependencies or in zyq.profile.bundles, which must hold strings.
    EXPECT_EQ(find_package_root(home.path(c.folder)), c.bundled);
  }
}

}  // namespace
}  // namespace zyq::inventory
