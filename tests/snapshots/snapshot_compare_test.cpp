/*
 * Tests compare_snapshot, which reads a snapshot file and the plugin folder's scan and sorts each
 * snapshot entry by exact id into missing, version mismatch or ok, with counts of both sides.
 * Helpers write manifests and snapshot texts into temp homes. One test fixes which is checked
 * first, the file or the folder, and the error text for each failure. tail_chars is tested for
 * keeping the last N characters, not bytes.
 */
#include "snapshots/snapshot_compare.h"

#include <gtest/gtest.h>

#include "inventory/package_texts.h"
#include "json/json.h"
#include "snapshots/snapshot_apply.h"
#include "support/temp_home.h"

namespace zyq::snapshots {
namespace {

using test::manifest_json;

std::string installed(std::string_view id, std::string_view version, std::string_view name = {}) {
  // With no name given, the manifest's name is the id.
  return manifest_json(id, name.empty() ? id : name, R"("current_version": ")" + std::string(version) + "\"");
}

SnapshotEntry entry(std::string id, std::string version) {
  // Fixed name and npm_name, so two entries differ only by id and version.
  return SnapshotEntry{.id = std::move(id), .name = "N", .version = std::move(version), .npm_name = "n", .github_repo = ""};
}

// The format parameter lets a test write a version the reader does not support.
std::string snapshot_text(const std::vector<SnapshotEntry>& entries, std::uint32_t format = 1) {
  return json::write_pretty(SnapshotFile{.format_version = format, .exported_at = "t", .source_dir = "/elsewhere", .entries = entries});
}

TEST(CompareSnapshot, ClassifiesEveryEntryById) {
  test::TempHome home(test::FileTable{
      {"plugins/a/plugin.manifest.json", installed("same", "1.0.0")},
      {"plugins/b/plugin.manifest.json", installed("older", "1.0.0")},
      {"plugins/c/plugin.manifest.json", installed("newer", "2.0.0")},
      {"plugins/d/plugin.manifest.json", installed("Case", "1.0.0")},
      {"plugins/e/plugin.manifest.json", installed("dup", "1.0.0", "dup-1")},
      {"plugins/f/plugin.manifest.json", installed("dup", "2.0.0", "dup-2")},  // later in scan order: compared
      {"plugins/g/plugin.manifest.json", installed("spelled", "1.0")},
      {"plugins/h/plugin.manifest.json", installed("only-installed", "1.0.0")},
  });
  // Traced against the tree above. same is ok. older and newer both mismatch, since any difference
  // counts. unknown is missing. case is missing because ids match by case. dup is ok against the
  // later 2.0.0 folder. spelled mismatches, since "1.0" and "1.0.0" differ as text. The repeated
  // same is ok again. That gives ok_count 3. Both counts are 8, including the two dup folders and
  // the repeated entry.
  const std::vector<SnapshotEntry> listed = {
      entry("same", "1.0.0"),    entry("older", "2.0.0"), entry("newer", "1.0.0"), entry("unknown", "1.0.0"),
      entry("case", "1.0.0"),    entry("dup", "2.0.0"),   entry("spelled", "1.0.0"), entry("same", "1.0.0"),
  };
  home.write("s.json", snapshot_text(listed));
  auto preview = compare_snapshot(home.path("plugins").string(), home.path("s.json").string());
  ASSERT_TRUE(preview.has_value()) << format_updater_error(preview.error());
  EXPECT_EQ(preview->missing, (std::vector{entry("unknown", "1.0.0"), entry("case", "1.0.0")}));
  EXPECT_EQ(preview->version_mismatch,
            (std::vector{entry("older", "2.0.0"), entry("newer", "1.0.0"), entry("spelled", "1.0.0")}));
  EXPECT_EQ(preview->ok_count, 3u);
  EXPECT_EQ(preview->current_count, 8u);
  EXPECT_EQ(preview->snapshot_count, 8u);
  // Keys are written in camelCase, and an empty versionMismatch still appears as [].
  EXPECT_EQ(json::write_compact(SnapshotPreview{.missing = {entry("x", "1")}, .ok_count = 1, .current_count = 2, .snapshot_count = 2}),
            R"({"missing":[{"id":"x","name":"N","version":"1","npmName":"n","githubRepo":""}],"versionMismatch":[],)"
            R"("okCount":1,"currentCount":2,"snapshotCount":2})");
}

TEST(CompareSnapshot, TheFileIsJudgedBeforeTheFolder) {
  test::TempHome home(test::FileTable{{"plugins/a/plugin.manifest.json", installed("a", "1")}});
  // A version 2 file paired with a missing folder still fails on the version, which shows the file
  // is judged first.
  home.write("v2.json", snapshot_text({}, 2));
  // 1.0 where an integer is expected makes the file invalid, as a leading byte order mark does in
  // bom.json.
  home.write("bad.json", R"({"formatVersion": 1.0, "exportedAt": "", "sourceDir": "", "entries": []})");
  home.write("empty.json", snapshot_text({}));
  home.write("bom.json", "\xEF\xBB\xBF" + snapshot_text({}));
  // A lone byte that is not valid UTF-8 fails at reading, as an IO error rather than a format
  // error.
  home.write("latin1.json", "\xE9");
  const std::string plugins = home.path("plugins").string();
  struct Case {
    std::string file;
    std::string dir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"v2.json", "/no/such/dir", "其他错误: 不支持的快照版本: 2（当前支持 1）"},
      {"bad.json", plugins, "其他错误: 快照文件格式无效: "},
      {"bom.json", plugins, "其他错误: 快照文件格式无效: "},
      {"missing.json", plugins, "IO错误: No such file or directory (os error 2)"},
      {"latin1.json", plugins, "IO错误: stream did not contain valid UTF-8"},
      {"empty.json", "/no/such/dir", "插件目录不存在: /no/such/dir"},
      {"empty.json", " ", "插件目录不存在:  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.dir);
    auto preview = compare_snapshot(c.dir, home.path(c.file).string());
    ASSERT_FALSE(preview.has_value());
    // starts_with is used because format errors carry the parser's detail after the shown prefix.
    EXPECT_TRUE(format_updater_error(preview.error()).starts_with(c.error)) << format_updater_error(preview.error());
  }
  auto empty = compare_snapshot(plugins, home.path("empty.json").string());
  ASSERT_TRUE(empty.has_value());
  // An empty snapshot against one plugin gives empty lists, ok_count 0, current_count 1 and
  // snapshot_count 0.
  EXPECT_EQ(*empty, (SnapshotPreview{.current_count = 1}));
}

TEST(TailChars, CountsUnicodeCharactersNotBytes) {
  const std::string long_text = std::string(50, 'x') + std::string(200, 'y');
  // Of 250 characters, the last 200 are kept; a text of exactly 200 comes back whole, and an empty
  // text stays empty.
  EXPECT_EQ(tail_chars(long_text, 200), std::string(200, 'y'));
  EXPECT_EQ(tail_chars(std::string(200, 'z'), 200), std::string(200, 'z'));
  EXPECT_EQ(tail_chars("", 200), "");
  // Each CJK character is three bytes, so four characters are 12 bytes. The emoji below, four
  // bytes, counts as one.
  EXPECT_EQ(tail_chars("失败：网络错误", 4), "网络错误");
  EXPECT_EQ(tail_chars("ab😀c", 2), "😀c");
}

}  // namespace
}  // namespace zyq::snapshots
