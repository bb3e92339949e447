/*
 * Tests restore_backup and list_backups, each case in its own TempHome. A restore must replace the
 * plugin folder with the backup's content and keep the backup. It must give up quickly while a
 * replace lock is held. It must refuse unknown ids, an unset plugin directory, missing backups,
 * paths outside the backup folder and links. In an npm profile it must leave package.json and both
 * lock files naming the restored version. Every refusal must leave the plugin tree unchanged.
 */
#include "updates/backup_restore.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "folder_tools/copy_tree.h"
#include "npm_profile/npm_records.h"
#include "support/recording_event_sink.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

// The plugin folder holds index.js with "v2" and its one backup holds "v1", so a restore shows up
// as the content changing.
class BackupRestore : public testing::Test {
 protected:
  void SetUp() override {
    config_.plugin_directory = home_.path("plugins").string();
    home_.write("plugins/node_modules/zyq-x/index.js", "v2");
    home_.write("plugins/.updater_backups/zyq-x_20240101_000000/index.js", "v1");
    PluginInfo info;
    info.manifest.id = "zyq-x";
    info.install_path = home_.path("plugins/node_modules/zyq-x").string();
    plugins_.push_back(info);
  }

  // The name is joined without the checks in path(), so cases can pass ".." parts and subfolders.
  std::string backup(std::string_view name) const { return (home_.path("plugins/.updater_backups") / name).string(); }
  Tree plugin_tree() const { return tree_of(home_.path("plugins/node_modules/zyq-x")); }

  test::TempHome home_;
  AppConfig config_;
  std::vector<PluginInfo> plugins_;
  test::RecordingEventSink events_;
};

TEST_F(BackupRestore, RestoreReplacesThePluginFolder) {
  ASSERT_TRUE(restore_backup(config_, net::default_endpoints(), plugins_, backup("zyq-x_20240101_000000"), "zyq-x", events_));
  EXPECT_EQ(plugin_tree(), (Tree{{"index.js", "file 644 v1"}}));
  EXPECT_EQ(plugins_.front().install_path, home_.path("plugins/node_modules/zyq-x").string());
  // The backup itself stays.
  EXPECT_EQ(home_.read("plugins/.updater_backups/zyq-x_20240101_000000/index.js"), "v1");
}

// The restore runs on the window's thread: a replace of the plugin folder
// that another holder keeps going stops it after a short wait with a clear
// error, never for as long as the holder likes.
TEST_F(BackupRestore, ARestoreWaitsOnlyBrieflyForAReplaceInProgress) {
  const fs::path folder = home_.path("plugins/node_modules/zyq-x");
  // A zero wait takes the lock at once. While held stays alive, the restore cannot replace the
  // folder.
  auto held = folder_tools::lock_replace(folder, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  const Tree before = plugin_tree();
  const auto start = std::chrono::steady_clock::now();
  auto result = restore_backup(config_, net::default_endpoints(), plugins_, backup("zyq-x_20240101_000000"), "zyq-x", events_);
  // The limit is well above the short wait and well below an unbounded one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  EXPECT_EQ(format_updater_error(result.error()),
            "IO错误: 等待 " + folder.string() + " 的文件锁超时，另一个操作正在使用它");
  EXPECT_EQ(plugin_tree(), before);
}

TEST_F(BackupRestore, RestoreRefusals) {
  const Tree before = plugin_tree();
  // The candidates that must be refused: a copy outside the backups, a partial folder, a nested
  // backup, and a link inside the backup folder pointing outside.
  home_.write("elsewhere/zyq-x_20240101_000000/index.js", "evil");
  home_.write("plugins/.updater_backups/.partial-zyq-x-AbCdEf/index.js", "half");
  home_.write("plugins/.updater_backups/group/zyq-x_20240101_000000/index.js", "nested");
  fs::create_symlink(home_.path("elsewhere/zyq-x_20240101_000000"), backup("zyq-x_20991231_000000"));
  AppConfig blank = config_;
  // A directory of spaces alone gets the same refusal as one never set.
  blank.plugin_directory = "  ";
  const std::string missing = backup("zyq-x_20000101_000000");
  const std::string outside = home_.path("elsewhere/zyq-x_20240101_000000").string();
  const struct {
    const AppConfig& config;
    std::string path;
    std::string id;
    std::string reply;
  } cases[] = {
      {config_, backup("zyq-x_20240101_000000"), "zyq-y", "其他错误: 未找到插件: zyq-y"},
      {config_, backup("zyq-x_20240101_000000"), "ZYQ-X", "其他错误: 未找到插件: ZYQ-X"},
      {blank, backup("zyq-x_20240101_000000"), "zyq-x", "其他错误: 未设置插件目录，无法使用备份"},
      {config_, missing, "zyq-x", "插件目录不存在: " + missing},
      {config_, outside, "zyq-x", "其他错误: 只能从插件目录的备份文件夹恢复: " + outside},
      {config_, backup("group/zyq-x_20240101_000000"), "zyq-x",
       "其他错误: 只能从插件目录的备份文件夹恢复: " + backup("group/zyq-x_20240101_000000")},
      {config_, backup(".partial-zyq-x-AbCdEf"), "zyq-x",
       "其他错误: 只能从插件目录的备份文件夹恢复: " + backup(".partial-zyq-x-AbCdEf")},
      {config_, backup("zyq-x_20991231_000000"), "zyq-x",
       "其他错误: 备份路径是符号链接，拒绝恢复: " + backup("zyq-x_20991231_000000")},
      {config_, backup("zyq-x_20240101_000000/../../node_modules/zyq-x"), "zyq-x",
       "其他错误: 只能从插件目录的备份文件夹恢复: " + backup("zyq-x_20240101_000000/../../node_modules/zyq-x")},
  };
  for (const auto& c : cases) {
    auto result = restore_backup(c.config, net::default_endpoints(), plugins_, c.path, c.id, events_);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(format_updater_error(result.error()), c.reply);
    EXPECT_EQ(plugin_tree(), before) << c.path;
  }
}

// A restore in an npm profile whose saved records cannot be used (refused,
// empty or missing) leaves npm's files naming the restored folder's own
// version, by version alone, so npm's next install keeps that folder; the
// plugin never leaves npm's files. Records that pass come back as saved.
TEST(RestoreNpmRecords, NpmsFilesNameTheRestoredVersion) {
  using Json = nlohmann::ordered_json;
  // "sha512-" followed by 88 base64 characters, two of them padding, which is the length of a
  // 64-byte digest.
  const std::string integrity = "sha512-" + std::string(86, 'A') + "==";
  const auto entry = [&](const std::string& version, const std::string& path) {
    return Json{{"version", version}, {"resolved", "http://127.0.0.1:9" + path}, {"integrity", integrity}};
  };
  // The profile with the plugin at `version`, npm's records saying so.
  const auto write_profile = [&](const test::TempHome& home, const std::string& version) {
    const Json dependencies = {{"zyq-x", "^" + version}};
    const Json own = entry(version, "/zyq-x/-/zyq-x-" + version + ".tgz");
    home.write("p/package.json", Json{{"name", "p"}, {"dependencies", dependencies}}.dump(2));
    home.write("p/package-lock.json",
               Json{{"lockfileVersion", 3},
                    {"packages", {{"", {{"dependencies", dependencies}}}, {"node_modules/zyq-x", own}}}}
                   .dump(2));
    home.write("p/node_modules/.package-lock.json",
               Json{{"lockfileVersion", 3}, {"packages", {{"node_modules/zyq-x", own}}}}.dump(2));
    home.write("p/node_modules/zyq-x/package.json", Json{{"name", "zyq-x"}, {"version", version}}.dump());
  };
  // The states of the records saved with the backup: as taken, rewritten to name another package's
  // tarball, emptied, or never saved.
  enum class Saved { as_taken, another_packages_file, empty, none };
  struct Case {
    std::string name;
    Saved saved;
    Json lock_entry;  // what the locks hold of the plugin afterwards
  };
  // Only records that pass come back whole. In every other case the lock entry keeps the version
  // alone.
  const Case cases[] = {
      {"records that pass", Saved::as_taken, entry("1.0.0", "/zyq-x/-/zyq-x-1.0.0.tgz")},
      {"records naming another package's file", Saved::another_packages_file, Json{{"version", "1.0.0"}}},
      {"empty records", Saved::empty, Json{{"version", "1.0.0"}}},
      {"no records", Saved::none, Json{{"version", "1.0.0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path backup = home.path("p/.updater_backups/zyq-x_20240101_000000");
    write_profile(home, "1.0.0");
    fs::create_directories(backup.parent_path());
    // The backup is a copy of the installed 1.0.0 folder, made before the profile moves on to
    // 1.1.0.
    fs::copy(home.path("p/node_modules/zyq-x"), backup);
    const auto place = npm_profile::npm_place_of(home.path("p/node_modules/zyq-x"));
    ASSERT_TRUE(place);
    Json records = npm_profile::take_npm_records(*place);
    if (c.saved == Saved::another_packages_file) {
      for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
        // Both lock files' entries now point at a tarball under another scope, which the restore
        // must refuse.
        records[lock]["packages"]["node_modules/zyq-x"] = entry("1.0.0", "/@evil/zyq-x/-/zyq-x-1.0.0.tgz");
      }
    }
    if (c.saved == Saved::empty) records = Json::object();
    if (c.saved != Saved::none) {
      ASSERT_TRUE(npm_profile::save_npm_records(backup, records));
    }
    // The profile now claims 1.1.0 everywhere, so every 1.0.0 read afterwards was put there by the
    // restore.
    write_profile(home, "1.1.0");
    AppConfig config;
    config.plugin_directory = home.path("p").string();
    PluginInfo plugin;
    plugin.manifest.id = "zyq-x";
    plugin.install_path = home.path("p/node_modules/zyq-x").string();
    test::LogCapture log;
    test::RecordingEventSink events;

    ASSERT_TRUE(restore_backup(config, net::default_endpoints(), {plugin}, backup.string(), "zyq-x", events));
    // The installed package.json is compared byte for byte, since it comes from the backup copy
    // unchanged.
    EXPECT_EQ(home.read("p/node_modules/zyq-x/package.json"), R"({"name":"zyq-x","version":"1.0.0"})");
    EXPECT_EQ(Json::parse(home.read("p/package.json"))["dependencies"]["zyq-x"], "^1.0.0");
    for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
      const Json packages = Json::parse(home.read(std::string("p/") + lock))["packages"];
      EXPECT_EQ(packages["node_modules/zyq-x"], c.lock_entry) << lock;
      // Only package-lock.json carries the root "" entry; node_modules/.package-lock.json has
      // none.
      if (packages.contains("")) {
        EXPECT_EQ(packages[""]["dependencies"]["zyq-x"], "^1.0.0") << lock;
      }
    }
    // A refusal is an error in the log.
    EXPECT_EQ(log.text().find("[error]") != std::string::npos, c.saved == Saved::another_packages_file) << log.text();
  }
}

TEST_F(BackupRestore, ListingNeedsAPluginFolder) {
  auto listed = list_backups(config_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "zyq-x_20240101_000000");

  AppConfig blank;
  auto refused = list_backups(blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_updater_error(refused.error()), "其他错误: 未设置插件目录，无法使用备份");
  // An unset directory must not fall back to the current folder and create a backup folder there.
  EXPECT_FALSE(fs::exists(fs::current_path() / ".updater_backups"));
}

}  // namespace
}  // namespace zyq::updates
