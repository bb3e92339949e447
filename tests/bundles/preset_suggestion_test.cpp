/*
 * Tests write_preset_suggestion, which writes a bundle as pretty JSON named after its id into
 * preset-suggestions under the config home, or into ZYQ_PRESET_DIR, and returns the path. read and
 * without_time let the tests compare the whole text once generatedAt has been checked for a UTC
 * timestamp to the second. The cases cover field order, an empty bundle, a rewrite that replaces
 * the earlier file, and ids that are refused.
 */
#include "bundles/preset_suggestion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "bundles/bundle_test_support.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The file with its generatedAt replaced by "T", after checking its form.
std::string without_time(std::string text) {
  // The regex requires the exact key spacing of the pretty output, so a change in indentation or
  // spacing would fail this check before the text comparison.
  static const std::regex stamp(R"("generatedAt": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")");
  EXPECT_TRUE(std::regex_search(text, stamp)) << text;
  return std::regex_replace(text, stamp, R"("generatedAt": "T")");
}

class PresetSuggestion : public ::testing::Test {
 protected:
  fs::path default_folder() const { return world.home.config_home() / "zyq-plugin-updater" / "preset-suggestions"; }
  test::BundleWorld world;
};

TEST_F(PresetSuggestion, ListsTheWholeBundleInItsOwnOrder) {
  BundleDef bundle;
  bundle.id = "b1";
  bundle.name = "名字";
  bundle.version = "1.0";
  bundle.recommend_preset = "coder";
  bundle.mode = "preset";
  // Plugin names are written untrimmed here (" a " stays " a "), unlike in the install path.
  bundle.plugins = {{" a ", true}, {"b", false}};
  BundleMcpServerDef server;
  server.server_id = "s";
  server.optional = true;
  bundle.mcp_servers = {server};
  bundle.skills = {BundleSkillDef{.skill_id = "k", .name = "K", .source = "src", .scope = "global", .optional = true}};

  auto path = write_preset_suggestion(bundle);
  ASSERT_TRUE(path.has_value()) << format_updater_error(path.error());
  EXPECT_EQ(*path, default_folder() / "b1.json");
  EXPECT_EQ(without_time(read(*path)), R"({
  "bundleId": "b1",
  "name": "名字",
  "version": "1.0",
  "recommendPreset": "coder",
  "generatedAt": "T",
  "plugins": [
    " a ",
    "b"
  ],
  "mcpServers": [
    {
      "serverId": "s",
      "name": "",
      "transport": "",
      "command": "",
      "args": [],
      "envKeys": [],
      "optional": true,
      "description": ""
    }
  ],
  "skills": [
    {
      "skillId": "k",
      "name": "K",
      "source": "src",
      "scope": "global",
      "optional": true
    }
  ]
})");
}

TEST_F(PresetSuggestion, AnEmptyBundleAndAnotherWriteOfTheSameBundle) {
  BundleDef bundle;
  auto path = write_preset_suggestion(bundle);
  ASSERT_TRUE(path.has_value());
  // An empty id is not refused; the file is simply named ".json". An unset recommendPreset is
  // written as null, while unset strings are written as "".
  EXPECT_EQ(*path, default_folder() / ".json");
  EXPECT_EQ(without_time(read(*path)), R"({
  "bundleId": "",
  "name": "",
  "version": "",
  "recommendPreset": null,
  "generatedAt": "T",
  "plugins": [],
  "mcpServers": [],
  "skills": []
})");
  bundle.name = "again";
  ASSERT_TRUE(write_preset_suggestion(bundle).has_value());
  // One file: the later write replaced the earlier, and no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(default_folder()), fs::directory_iterator()), 1);
  EXPECT_NE(read(*path).find("\"name\": \"again\""), std::string::npos);
}

TEST_F(PresetSuggestion, TheFolderVariableAndIdsThatAreNoPlainFileName) {
  {
    // A value that is only whitespace counts as unset and falls back to the default folder.
    test::ScopedEnv blank("ZYQ_PRESET_DIR", " \t ");
    BundleDef bundle;
    bundle.id = "x";
    EXPECT_EQ(write_preset_suggestion(bundle), default_folder() / "x.json");
  }
  // The custom folder's trailing space is kept, so the variable is used untrimmed once it is
  // non-blank.
  const std::string custom = world.home.path("presets/ a ").string();
  test::ScopedEnv set("ZYQ_PRESET_DIR", custom);
  BundleDef bundle;
  bundle.id = "x";
  EXPECT_EQ(write_preset_suggestion(bundle), fs::path(custom) / "x.json");

  // Separators, "..", an embedded NUL and absolute paths are all refused with Kind::Other; the
  // count afterwards shows that none of them wrote a file.
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", "a\\b", "..", std::string("a\0b", 3), "/abs"}) {
    bundle.id = id;
    auto refused = write_preset_suggestion(bundle);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error().kind, UpdaterError::Kind::Other);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(custom), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(world.home.path("presets/x.json")));
}

}  // namespace
}  // namespace zyq::bundles
