/*
 * Tests the folder_tools backup helpers: names made safe for files, timestamps, backup name
 * prefixes, the backup root taken from the config, listing, and the two ways of making a backup.
 * The Backups fixture builds files under a TempHome whose plugins/.updater_backups folder is the
 * backup root. tree_of records each backed-up tree with file modes and link targets, so copies are
 * compared exactly.
 */
#include "folder_tools/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "folder_tools/copy_tree.h"
#include "folder_tools/file_names.h"
#include "inventory/own_work_names.h"
#include "support/temp_home.h"
#include "text/utf8.h"
#include "updates/tree_snapshot.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

TEST(BackupNames, SafeNamesAndTimestamps) {
  // Slashes and backslashes become "_", other characters, including non-ASCII, stay, and
  // file_safe_name alone adds nothing in front of leading dots.
  EXPECT_EQ(folder_tools::file_safe_name("@scope/name"), "@scope_name");
  EXPECT_EQ(folder_tools::file_safe_name("a\\b/c"), "a_b_c");
  EXPECT_EQ(folder_tools::file_safe_name("插件/一"), "插件_一");
  EXPECT_EQ(folder_tools::file_safe_name("../../etc"), ".._.._etc");

  // 2024-03-05 09:00:07 in the local time zone.
  std::tm local{.tm_sec = 7, .tm_min = 0, .tm_hour = 9, .tm_mday = 5, .tm_mon = 2, .tm_year = 124, .tm_isdst = -1};
  // The text is year, month, day, "_", then hours, minutes and seconds; tm_isdst = -1 lets mktime
  // decide on daylight saving time.
  EXPECT_EQ(folder_tools::local_timestamp(std::chrono::system_clock::from_time_t(std::mktime(&local))), "20240305_090007");

  using namespace std::chrono;
  // One second plus 3 µs adds 10000030 to the count: ten million intervals per second and 30 for 3
  // µs, so each interval is 100 ns.
  EXPECT_EQ(folder_tools::windows_file_time_text(system_clock::time_point{}), "SystemTime { intervals: 116444736000000000 }");
  EXPECT_EQ(folder_tools::windows_file_time_text(system_clock::time_point{seconds(1) + microseconds(3)}),
            "SystemTime { intervals: 116444736010000030 }");
}

// Every backup's name is one the listing shows and the start's clean-up
// leaves: ordinary ids as they always were, a hidden or reserved one behind
// "_", and a long one cut, at a character's end, with a digest of the whole
// id so that two long ids never share a name.
TEST(BackupNames, EveryIdGivesANameTheListingShowsAndAStartKeeps) {
  // Each long id is 240 bytes or more ("插" takes 3 bytes in UTF-8, 80 of them plus "zyq-" make
  // 244), too long to keep, as the digest form expected below shows.
  const std::string long_id = "zyq-" + std::string(236, 'l');
  const std::string long_other = "zyq-" + std::string(235, 'l') + "m";
  const std::string long_wide = "zyq-" + [] {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "插";
    return text;
  }();
  const struct {
    std::string id;
    std::string name;
  } kept[] = {
      {"zyq-notes", "zyq-notes"},
      {"@scope/zyq-x", "@scope_zyq-x"},
      {"天气", "天气"},
      {"../../etc", "_.._.._etc"},
      {".partial-x", "_.partial-x"},
      {".updater_backups", "_.updater_backups"},
      {std::string("a\0b", 3), "a_b"},
      {std::string(folder_tools::kMaxBackupPrefix, 'a'), std::string(folder_tools::kMaxBackupPrefix, 'a')},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.id);
    // A leading dot, a NUL byte or a separator is handled with "_", and a name of exactly
    // kMaxBackupPrefix bytes is kept whole.
    EXPECT_EQ(folder_tools::backup_name_prefix(c.id), c.name);
    // A prefix followed by a timestamp is never taken for an unfinished backup, whatever the id
    // was.
    EXPECT_FALSE(folder_tools::is_unfinished_backup_name(folder_tools::backup_name_prefix(c.id) + "_20240305_090007"));
  }
  for (const std::string& id : {long_id, long_other, long_wide}) {
    SCOPED_TRACE(id);
    const std::string name = folder_tools::backup_name_prefix(id);
    EXPECT_LE(name.size(), folder_tools::kMaxBackupPrefix);
    // A long name ends in "~" and 12 lower-case hex digits, so the two long ids that differ only
    // in their last byte still get different names.
    EXPECT_TRUE(std::regex_match(name, std::regex("zyq-.*~[0-9a-f]{12}"))) << name;
    // Valid UTF-8 shows that the cut never splits a multi-byte character.
    EXPECT_TRUE(text::is_valid_utf8(name)) << name;
  }
  EXPECT_NE(folder_tools::backup_name_prefix(long_id), folder_tools::backup_name_prefix(long_other));
  EXPECT_TRUE(folder_tools::is_unfinished_backup_name(".partial-zyq-x-Ab12Cd"));
}

TEST(BackupRoot, BlankPluginFolderIsRefused) {
  // An empty or whitespace-only plugin folder is refused before any path is built.
  for (std::string blank : {"", "   ", "\t"}) {
    AppConfig config;
    config.plugin_directory = blank;
    auto root = folder_tools::backup_root_for(config);
    ASSERT_FALSE(root);
    EXPECT_EQ(format_updater_error(root.error()), "其他错误: 未设置插件目录，无法使用备份");
  }
  AppConfig config;
  config.plugin_directory = "/p/plugins";
  EXPECT_EQ(folder_tools::backup_root_for(config), fs::path("/p/plugins/.updater_backups"));
}

class Backups : public testing::Test {
 protected:
  fs::path root() const { return home_.path("plugins/.updater_backups"); }
  test::TempHome home_;
};

TEST_F(Backups, ListingCreatesTheRootAndShowsNewestFirst) {
  // Listing a root that does not exist creates it and returns an empty list rather than an error.
  auto empty = folder_tools::list_backup_folder(root());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(fs::is_directory(root()));

  // Besides three real backups, the root holds a plain file, a ".partial-" folder and a symlink to
  // a folder; the listing shows none of those three.
  home_.write("plugins/.updater_backups/a_20240101_120000/x", "12345");
  home_.write("plugins/.updater_backups/a_20240305_090000/sub/y", "12");
  home_.write("plugins/.updater_backups/a_20240305_090000_2/z", "1");
  home_.write("plugins/.updater_backups/bundle_installs.json", "{}");
  home_.write("plugins/.updater_backups/.partial-a-123456/x", "unfinished");
  fs::create_symlink(home_.path("plugins"), root() / "z_link_20990101_000000");
  fs::create_symlink(home_.path("plugins/.updater_backups/a_20240101_120000/x"),
                     root() / "a_20240101_120000/link-not-counted");

  auto listed = folder_tools::list_backup_folder(root());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const BackupEntry& entry : *listed) names.push_back(entry.name);
  // Newest first: the "_2" backup from the same second comes before its plain twin.
  EXPECT_EQ(names, (std::vector<std::string>{"a_20240305_090000_2", "a_20240305_090000", "a_20240101_120000"}));
  EXPECT_EQ(listed->back().path, (root() / "a_20240101_120000").string());
  // The size is the sum of the file bytes: 5 for x, without the symlink inside the backup.
  EXPECT_EQ(listed->back().size, 5u);
  EXPECT_EQ((*listed)[1].size, 2u);
  EXPECT_TRUE(std::regex_match(listed->back().created, std::regex(R"(SystemTime \{ intervals: 1[0-9]{17} \})")))
      << listed->back().created;
}

TEST_F(Backups, BackupIsCompleteOrAbsentAndNamedSafely) {
  home_.write("plugins/node_modules/@s/p/index.js", "v1");
  home_.write("plugins/node_modules/@s/p/bin/run", "#!/bin/sh");
  ::chmod(home_.path("plugins/node_modules/@s/p/bin/run").c_str(), 0755);
  // A relative symlink is copied as a link with the same target, not followed.
  fs::create_symlink("../bin/run", home_.path("plugins/node_modules/@s/p/run-link"));

  auto first = folder_tools::backup_with_timestamp(root(), home_.path("plugins/node_modules/@s/p"), "@s/p");
  ASSERT_TRUE(first) << format_updater_error(first.error());
  EXPECT_EQ(first->parent_path(), root());
  // "@s/p" gives the prefix "@s_p", then "_" and the timestamp.
  EXPECT_TRUE(std::regex_match(first->filename().string(), std::regex(R"(@s_p_\d{8}_\d{6})"))) << *first;
  EXPECT_EQ(tree_of(*first), (Tree{{"index.js", "file 644 v1"},
                                   {"bin", "dir 755"},
                                   {"bin/run", "file 755 #!/bin/sh"},
                                   {"run-link", "link ../bin/run"}}));

  // A second backup in the same second gets its own name.
  auto second = folder_tools::backup_with_timestamp(root(), home_.path("plugins/node_modules/@s/p"), "@s/p");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // Nothing unfinished is left in the root.
  for (const auto& entry : fs::directory_iterator(root())) {
    // The copy is made under a ".partial-" name, and no such name may remain after a success.
    EXPECT_FALSE(entry.path().filename().string().starts_with(inventory::kPartialBackupPrefix));
  }

  auto missing = folder_tools::backup_with_timestamp(root(), home_.path("plugins/none"), "none");
  ASSERT_FALSE(missing);
  // A source folder that does not exist is reported with its path and nothing is copied.
  EXPECT_EQ(format_updater_error(missing.error()), "插件目录不存在: " + home_.path("plugins/none").string());
}

TEST_F(Backups, BackingUpTheFolderThatHoldsTheBackupsLeavesThemOut) {
  home_.write("plugins/VERSION", "1.0.0");
  home_.write("plugins/.updater_backups/old_20240101_000000/VERSION", "0.9.0");
  // The backup root lies inside the folder being backed up, and the copy leaves it out rather than
  // copying backups into themselves.
  auto backup = folder_tools::backup_with_timestamp(root(), home_.path("plugins"), "zyq-agent-core");
  ASSERT_TRUE(backup) << format_updater_error(backup.error());
  EXPECT_EQ(tree_of(*backup), (Tree{{"VERSION", "file 644 1.0.0"}}));
}

TEST_F(Backups, BackupThenRemoveClearsReadOnlyFolders) {
  // Read-only modes on the file and its folder check that removal still succeeds and that the
  // backup keeps 555 and 444.
  home_.write("plugins/p/locked/file", "x");
  ::chmod(home_.path("plugins/p/locked/file").c_str(), 0444);
  ::chmod(home_.path("plugins/p/locked").c_str(), 0555);
  ASSERT_TRUE(folder_tools::backup_then_remove(root(), home_.path("plugins/p"), "p"));
  EXPECT_FALSE(fs::exists(home_.path("plugins/p")));
  auto listed = folder_tools::list_backup_folder(root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(tree_of(listed->front().path), (Tree{{"locked", "dir 555"}, {"locked/file", "file 444 x"}}));

  // The folder is already gone, so the second call fails with PluginDirNotFound.
  auto missing = folder_tools::backup_then_remove(root(), home_.path("plugins/p"), "p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, UpdaterError::Kind::PluginDirNotFound);
  ::chmod((fs::path(listed->front().path) / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace zyq::folder_tools
