/*
 * Tests the rewriting of version text after an update, in four parts. rewrite_lock_text swaps
 * whole version tokens in pnpm lock text. is_plain_version_range decides which dependency specs
 * may change. write_plugin_version rewrites the plugin folder's own manifest or package.json.
 * rewrite_profile_versions follows the new version in the profile's package.json and
 * pnpm-lock.yaml. The fixture puts the plugin at profile/node_modules/zyq-x in a fresh temporary
 * home, so the profile is the plugin folder's grandparent, and each test checks exact bytes: key
 * order, indentation and byte order marks all count.
 */
#include "updates/version_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

TEST(LockRewrite, ReplacesWholeVersionTokensOnly) {
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      // The four forms.
      {"  /zyq-x@1.2.3:\n", "  /zyq-x@1.3.0:\n"},
      {"  zyq-x@1.2.3(react@18.2.0):\n", "  zyq-x@1.3.0(react@18.2.0):\n"},
      {"      zyq-x: ^1.2.3\n", "      zyq-x: ^1.3.0\n"},
      {"    version: 1.2.3(react@18.2.0)\n", "    version: 1.3.0(react@18.2.0)\n"},
      {"    version: 1.2.3(@quillora/zyq@2.0.0)\n", "    version: 1.3.0(@quillora/zyq@2.0.0)\n"},
      {"  'zyq-x@1.2.3':\n", "  'zyq-x@1.3.0':\n"},
      // A resolved version without a peer suffix stays.
      {"    version: 1.2.3\n", "    version: 1.2.3\n"},
      // Longer versions and longer names are other tokens.
      {"  zyq-x@1.2.30:\n  zyq-x@11.2.3:\n  zyq-x@1.2.3-beta.1:\n", "  zyq-x@1.2.30:\n  zyq-x@11.2.3:\n  zyq-x@1.2.3-beta.1:\n"},
      {"  my-zyq-x@1.2.3:\n  @other/zyq-x@1.2.3:\n", "  my-zyq-x@1.2.3:\n  @other/zyq-x@1.2.3:\n"},
      {"      zyq-x: ^1.2.30\n", "      zyq-x: ^1.2.30\n"},
      {"    version: 11.2.3(react@18)\n", "    version: 11.2.3(react@18)\n"},
      {"    oldversion: 1.2.3(react@18)\n", "    oldversion: 1.2.3(react@18)\n"},
      // Every occurrence, also inside longer keys with a peer suffix.
      {"zyq-x@1.2.3 zyq-x@1.2.3(react@1)", "zyq-x@1.3.0 zyq-x@1.3.0(react@1)"},
  };
  // All rows rewrite zyq-x from 1.2.3 to 1.3.0; a row whose output equals its input proves that a
  // neighbouring digit, dash, prefix or scope makes the text another token, e.g. 1.2.30 or
  // my-zyq-x.
  for (const auto& c : cases) EXPECT_EQ(rewrite_lock_text(c.before, "zyq-x", "1.2.3", "1.3.0"), c.after) << c.before;
  // A scoped name holds a slash and an @ of its own, and is still matched as one whole name after
  // the leading slash.
  EXPECT_EQ(rewrite_lock_text("  /@s/p@1.0.0:\n", "@s/p", "1.0.0", "2.0.0"), "  /@s/p@2.0.0:\n");
}

// Only specs that state a version count as plain: exact, caret, tilde, compound, wildcard and
// x-ranges, even with a leading v.
TEST(LockRewrite, PlainVersionRangesOnly) {
  for (std::string_view plain : {"1.2.3", "^1.2.3", "~1.2", ">=1.0.0 <2", "*", "1.x", "v1.2.3"}) {
    EXPECT_TRUE(npm_profile::is_plain_version_range(plain)) << plain;
  }
  // Empty text, protocol forms, git and URL sources, an owner/repo shorthand, a tag such as latest
  // and a hash suffix all name something other than a version, so the rewrite must leave them
  // alone.
  for (std::string_view other : {"", "file:../x", "link:../x", "workspace:*", "npm:other@1", "git+ssh://h/r.git",
                                 "github:o/r", "o/r", "latest", "https://h/x.tgz", "1.0.0#x"}) {
    EXPECT_FALSE(npm_profile::is_plain_version_range(other)) << other;
  }
}

// Each test gets its own TempHome, so files written by one test never reach another.
class VersionRewrite : public testing::Test {
 protected:
  fs::path plugin() const { return home_.path("profile/node_modules/zyq-x"); }
  fs::path profile() const { return home_.path("profile"); }

  test::TempHome home_;
};

// Where a manifest exists it alone takes the version and package.json keeps its bytes. The
// expected text shows the manifest written back in a fixed key order, with empty description,
// github_repo and homepage and type plugin filled in, while enabled false and author stay.
TEST_F(VersionRewrite, ManifestWinsOverPackageJson) {
  home_.write("profile/node_modules/zyq-x/plugin.manifest.json",
              R"({"id":"zyq-x","name":"X","current_version":"1.0.0","enabled":false,"author":"a"})");
  home_.write("profile/node_modules/zyq-x/package.json", R"({"version":"1.0.0"})");
  ASSERT_TRUE(write_plugin_version(plugin(), "2.0.0"));
  EXPECT_EQ(home_.read("profile/node_modules/zyq-x/package.json"), R"({"version":"1.0.0"})");
  EXPECT_EQ(home_.read("profile/node_modules/zyq-x/plugin.manifest.json"),
            "{\n  \"id\": \"zyq-x\",\n  \"name\": \"X\",\n  \"description\": \"\",\n  \"github_repo\": \"\",\n"
            "  \"current_version\": \"2.0.0\",\n  \"enabled\": false,\n  \"type\": \"plugin\",\n  \"author\": \"a\",\n"
            "  \"homepage\": \"\"\n}");
}

// A manifest linked in from outside the plugin folder is read, but the new
// version goes into a file of the folder's own: the file outside keeps the
// keys that a rewrite drops.
TEST_F(VersionRewrite, AManifestLinkedFromOutsideThePluginFolderIsNotWrittenThrough) {
  const std::string shared = R"({"id":"zyq-x","name":"X","current_version":"1.0.0","notes":{"keep":true}})";
  home_.write("shared/manifest.json", shared);
  fs::create_directories(plugin());
  // The manifest is a symbolic link to a file outside the plugin folder, holding a notes key that
  // a rewrite would drop.
  fs::create_symlink(home_.path("shared/manifest.json"), plugin() / "plugin.manifest.json");
  ASSERT_TRUE(write_plugin_version(plugin(), "2.0.0"));
  EXPECT_EQ(home_.read("shared/manifest.json"), shared);
  // The link is replaced by a regular file of the folder's own instead of being written through.
  EXPECT_FALSE(fs::is_symlink(plugin() / "plugin.manifest.json"));
  EXPECT_NE(home_.read("profile/node_modules/zyq-x/plugin.manifest.json").find(R"("current_version": "2.0.0")"),
            std::string::npos);
}

TEST_F(VersionRewrite, PackageJsonComesBackSortedAndPretty) {
  home_.write("profile/node_modules/zyq-x/package.json", R"({"name":"zyq-x","version":"1.0.0","main":"i.js"})");
  ::chmod(plugin().c_str(), 0755);
  ASSERT_TRUE(write_plugin_version(plugin(), "1.1.0"));
  // With no manifest, package.json is rewritten with its keys sorted (main, name, version),
  // two-space indentation and no trailing newline.
  EXPECT_EQ(home_.read("profile/node_modules/zyq-x/package.json"),
            "{\n  \"main\": \"i.js\",\n  \"name\": \"zyq-x\",\n  \"version\": \"1.1.0\"\n}");
}

// npm and node read a package.json that begins with a byte order mark as
// if it had none: so does the rewrite, which keeps the mark where it was
// and counts a fault's column from after it.
TEST_F(VersionRewrite, AByteOrderMarkIsReadAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  home_.write("profile/node_modules/zyq-x/package.json", bom + R"({"name":"zyq-x","version":"1.2.3"})");
  home_.write("profile/package.json", bom + R"({"name":"p","dependencies":{"zyq-x":"^1.2.3"}})");
  home_.write("profile/pnpm-lock.yaml", "  zyq-x@1.2.3:\n");
  ASSERT_TRUE(write_plugin_version(plugin(), "1.3.0"));
  // The profile rewrite runs after the folder's own file, as the update does, with the old version
  // read before the change.
  rewrite_profile_versions(plugin(), "zyq-x", "1.2.3", "1.3.0");
  EXPECT_EQ(home_.read("profile/node_modules/zyq-x/package.json"),
            bom + "{\n  \"name\": \"zyq-x\",\n  \"version\": \"1.3.0\"\n}");
  EXPECT_EQ(home_.read("profile/package.json"),
            bom + "{\n  \"dependencies\": {\n    \"zyq-x\": \"^1.3.0\"\n  },\n  \"name\": \"p\"\n}");

  // After the mark, {"a": } fails at column 7: brace 1, quote 2, a 3, quote 4, colon 5, space 6,
  // closing brace 7, so the three mark bytes are not counted.
  home_.write("profile/node_modules/zyq-x/package.json", bom + "{\"a\": }");
  auto broken = write_plugin_version(plugin(), "1.4.0");
  ASSERT_FALSE(broken);
  EXPECT_EQ(format_updater_error(broken.error()),
            "插件manifest格式错误: " + plugin().string() + "/package.json: expected value at line 1 column 7");
}

TEST_F(VersionRewrite, PluginFolderErrors) {
  const std::string folder = plugin().string();
  fs::create_directories(plugin());
  // A folder with neither a manifest nor a package.json reports the folder itself as missing its
  // manifest.
  auto missing = write_plugin_version(plugin(), "1.0.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_updater_error(missing.error()), "插件manifest缺失: " + folder);

  // An array parses as JSON but is refused because it is not an object.
  home_.write("profile/node_modules/zyq-x/package.json", "[1, 2]");
  auto array = write_plugin_version(plugin(), "1.0.0");
  ASSERT_FALSE(array);
  EXPECT_EQ(format_updater_error(array.error()), "插件manifest格式错误: " + folder + "/package.json: 不是合法 JSON 对象");

  home_.write("profile/node_modules/zyq-x/package.json", "{\"a\": }");
  auto broken = write_plugin_version(plugin(), "1.0.0");
  ASSERT_FALSE(broken);
  EXPECT_EQ(format_updater_error(broken.error()),
            "插件manifest格式错误: " + folder + "/package.json: expected value at line 1 column 7");
}

TEST_F(VersionRewrite, ProfileFilesFollowTheNewVersion) {
  home_.write("profile/node_modules/zyq-x/package.json", R"({"version":"1.2.3"})");
  home_.write("profile/package.json", R"({"name":"p","dependencies":{"zyq-x":"^1.2.3","other":"1.2.3"}})");
  home_.write("profile/pnpm-lock.yaml", "  zyq-x:\n    specifier: ^1.2.3\n  zyq-x@1.2.3:\n  other@1.2.3:\n");
  rewrite_profile_versions(plugin(), "zyq-x", "1.2.3", "1.3.0");
  // The other dependency at the same 1.2.3 stays, since only the plugin's own entry is matched.
  EXPECT_EQ(home_.read("profile/package.json"),
            "{\n  \"dependencies\": {\n    \"other\": \"1.2.3\",\n    \"zyq-x\": \"^1.3.0\"\n  },\n  \"name\": \"p\"\n}");
  EXPECT_EQ(home_.read("profile/pnpm-lock.yaml"), "  zyq-x:\n    specifier: ^1.2.3\n  zyq-x@1.3.0:\n  other@1.2.3:\n");
}

TEST_F(VersionRewrite, ProfileEntriesThatAreNoPlainVersionsStay) {
  const std::string lock = "  zyq-x@1.2.3:\n";
  // The last entry is an object, not text, so it is not a version spec either.
  for (std::string_view entry : {R"("file:../zyq-x")", R"("link:../x")", R"("workspace:*")", R"({"version":"1"})"}) {
    const std::string package = std::string(R"({"dependencies":{"zyq-x":)") + std::string(entry) + "}}";
    home_.write("profile/package.json", package);
    home_.write("profile/pnpm-lock.yaml", lock);
    rewrite_profile_versions(plugin(), "zyq-x", "1.2.3", "1.3.0");
    // The file keeps its exact bytes, not even re-sorted, when its entry is not a plain range.
    EXPECT_EQ(home_.read("profile/package.json"), package);
    // The lock file is still processed.
    EXPECT_EQ(home_.read("profile/pnpm-lock.yaml"), "  zyq-x@1.3.0:\n");
  }
  // Versions that are not semantic versions leave the dependency alone.
  const std::string package = R"({"dependencies":{"zyq-x":"^1.2.3"}})";
  home_.write("profile/package.json", package);
  // A new version that is not semantic, here nightly, cannot form a range such as ^nightly, so the
  // dependency is left as it was.
  rewrite_profile_versions(plugin(), "zyq-x", "1.2.3", "nightly");
  EXPECT_EQ(home_.read("profile/package.json"), package);
}

TEST_F(VersionRewrite, LockFileLeftAloneForEqualOrEmptyOldVersions) {
  home_.write("profile/package.json", "{}");
  home_.write("profile/pnpm-lock.yaml", "  zyq-x@1.2.3:\n  zyq-x@:\n");
  // The write time proves the lock file is not even written again, not just that its text matches.
  const auto before = fs::last_write_time(profile() / "pnpm-lock.yaml");
  rewrite_profile_versions(plugin(), "zyq-x", "1.2.3", "1.2.3");
  // An empty old version would match the bare zyq-x@ line, so it is skipped like an unchanged
  // version.
  rewrite_profile_versions(plugin(), "zyq-x", "", "1.3.0");
  EXPECT_EQ(home_.read("profile/pnpm-lock.yaml"), "  zyq-x@1.2.3:\n  zyq-x@:\n");
  EXPECT_EQ(fs::last_write_time(profile() / "pnpm-lock.yaml"), before);
}

}  // namespace
}  // namespace zyq::updates
