/*
 * Tests export_snapshot, which scans a plugin folder and writes one snapshot entry per manifest
 * plugin. Each entry takes its npm name from the plugin's package.json only when that holds a
 * non-empty string name. The target file is replaced without leaving a .tmp file beside it. The
 * tests pin the exact pretty-printed text, its round trip through parse_snapshot_file and
 * scan_snapshot_entries, and errors that leave the target alone. utc_timestamp is checked on its
 * own.
 */
#include "snapshots/snapshot_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "inventory/package_texts.h"
#include "model/utc_timestamp.h"
#include "support/temp_home.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using test::manifest_json;
using test::package_json;

// 2026-03-01T01:15:02Z
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1772327702));

TEST(UtcTimestamp, WholeSecondsWithTheLetters) {
  // 999 ms past the second is dropped, not rounded up.
  EXPECT_EQ(utc_timestamp(kWhen + std::chrono::milliseconds(999)), "2026-03-01T01:15:02Z");
}

// A plugin directory whose plugins cover every way npm_name is found or not.
test::TempHome fixture_tree() {
  // beta has a valid package name. alpha's package.json is not JSON, gamma's name is a number, and
  // delta's name is empty: all three export an empty npmName. eps has no package.json and reuses
  // beta's id; both are kept.
  return test::TempHome(test::FileTable{
      {"plugins/beta/plugin.manifest.json", manifest_json("zyq-beta", "Beta", R"("current_version": "2.0.0", "github_repo": "o/beta")")},
      {"plugins/beta/package.json", package_json("@o/zyq-beta", R"("version": "2.0.0")")},
      {"plugins/alpha/plugin.manifest.json", manifest_json("zyq-alpha", "Alpha \\\"α\\\"", R"("current_version": "1.0.0")")},
      {"plugins/alpha/package.json", "not json"},
      {"plugins/gamma/plugin.manifest.json", manifest_json("zyq-gamma", "Gamma", R"("current_version": "")")},
      {"plugins/gamma/package.json", R"({"name": 7})"},
      {"plugins/delta/plugin.manifest.json", manifest_json("zyq-delta", "Delta", R"("current_version": "0.1.0")")},
      {"plugins/delta/package.json", R"({"name": ""})"},
      {"plugins/eps/plugin.manifest.json", manifest_json("zyq-beta", "Eps", R"("current_version": "3.0.0")")},
  });
}

TEST(ExportSnapshot, WritesTheExactFileForAFixtureTree) {
  test::TempHome home = fixture_tree();
  // The setting is kept exactly, trailing separator included.
  const std::string dir = home.path("plugins").string() + "/";
  const std::string target = home.path("snap.json").string();
  // A stale target and a stale .tmp exist beforehand; both must be replaced or gone afterwards.
  home.write("snap.json", "old");
  home.write("snap.json.tmp", "stale");

  auto result = export_snapshot(dir, target, kWhen);
  ASSERT_TRUE(result.has_value()) << format_updater_error(result.error());
  // count is 5: the plugin with a duplicate id is counted as well.
  EXPECT_EQ(*result, (SnapshotExportResult{.path = target, .count = 5}));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  // Entries come out as alpha, beta, delta, eps, gamma, following their folders' names. This is
  // neither the order the files were written in nor id order, since eps's zyq-beta follows
  // zyq-delta. Gamma's empty version is kept as "".
  const std::string expected = "{\n"
                               "  \"formatVersion\": 1,\n"
                               "  \"exportedAt\": \"2026-03-01T01:15:02Z\",\n"
                               "  \"sourceDir\": \"" + dir + "\",\n"
                               "  \"entries\": [\n"
                               "    {\n"
                               "      \"id\": \"zyq-alpha\",\n"
                               "      \"name\": \"Alpha \\\"α\\\"\",\n"
                               "      \"version\": \"1.0.0\",\n"
                               "      \"npmName\": \"\",\n"
                               "      \"githubRepo\": \"\"\n"
                               "    },\n"
                               "    {\n"
                               "      \"id\": \"zyq-beta\",\n"
                               "      \"name\": \"Beta\",\n"
                               "      \"version\": \"2.0.0\",\n"
                               "      \"npmName\": \"@o/zyq-beta\",\n"
                               "      \"githubRepo\": \"o/beta\"\n"
                               "    },\n"
                               "    {\n"
                               "      \"id\": \"zyq-delta\",\n"
                               "      \"name\": \"Delta\",\n"
                               "      \"version\": \"0.1.0\",\n"
                               "      \"npmName\": \"\",\n"
                               "      \"githubRepo\": \"\"\n"
                               "    },\n"
                               "    {\n"
                               "      \"id\": \"zyq-beta\",\n"
                               "      \"name\": \"Eps\",\n"
                               "      \"version\": \"3.0.0\",\n"
                               "      \"npmName\": \"\",\n"
                               "      \"githubRepo\": \"\"\n"
                               "    },\n"
                               "    {\n"
                               "      \"id\": \"zyq-gamma\",\n"
                               "      \"name\": \"Gamma\",\n"
                               "      \"version\": \"\",\n"
                               "      \"npmName\": \"\",\n"
                               "      \"githubRepo\": \"\"\n"
                               "    }\n"
                               "  ]\n"
                               "}";
  EXPECT_EQ(home.read("snap.json"), expected);

  // It reads back to the same records.
  auto read_back = parse_snapshot_file(expected);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  auto entries = scan_snapshot_entries(dir);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(read_back->entries, *entries);
  EXPECT_EQ(read_back->source_dir, dir);
}

TEST(ExportSnapshot, AnEmptyFolderGivesAnEmptyList) {
  test::TempHome home(test::FileTable{{"empty/.keep", ""}});
  // A folder holding only a non-manifest file gives "entries": [] written inline.
  ASSERT_TRUE(export_snapshot(home.path("empty").string(), home.path("s.json").string(), kWhen));
  EXPECT_EQ(home.read("s.json"), "{\n  \"formatVersion\": 1,\n  \"exportedAt\": \"2026-03-01T01:15:02Z\",\n  \"sourceDir\": \"" +
                                     home.path("empty").string() + "\",\n  \"entries\": []\n}");
}

TEST(ExportSnapshot, FailuresLeaveTheTargetAlone) {
  test::TempHome home = fixture_tree();
  const std::string plugins = home.path("plugins").string();
  struct Case {
    std::string label;
    std::string dir;
    std::string path;
    std::string error;
  };
  // The blank and empty settings are echoed verbatim, not trimmed. A missing parent folder, or a
  // target that is a folder, fails as an IO error when the file is written.
  const std::vector<Case> cases = {
      {"blank setting", "  ", home.path("s.json").string(), "插件目录不存在:   "},
      {"empty setting", "", home.path("s.json").string(), "插件目录不存在: "},
      {"missing folder", plugins + "/nope", home.path("s.json").string(), "插件目录不存在: " + plugins + "/nope"},
      {"missing parent of the file", plugins, home.path("no/s.json").string(),
       "IO错误: No such file or directory (os error 2)"},
      {"target is a folder", plugins, home.path("plugins/beta").string(), "IO错误: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = export_snapshot(c.dir, c.path, kWhen);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(format_updater_error(result.error()), c.error);
    // No failure may leave a .tmp file, and the loop below checks that no s.json appeared and that
    // beta's folder is still a folder.
    EXPECT_FALSE(fs::exists(c.path + ".tmp"));
  }
  EXPECT_FALSE(fs::exists(home.path("s.json")));
  EXPECT_TRUE(fs::is_directory(home.path("plugins/beta")));
}

}  // namespace
}  // namespace zyq::snapshots
