#include "inventory/plugin_manifest_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;
using test::manifest_json;
using test::TempHome;

TEST(PluginManifestFile, PresenceIsAnyEntryOfThatName) {
  TempHome home(test::FileTable{{"file/plugin.manifest.json", "{}"}, {"none/index.js", ""}, {"dir/plugin.manifest.json/x", ""}});
  EXPECT_TRUE(has_plugin_manifest(home.path("file")));
  EXPECT_TRUE(has_plugin_manifest(home.path("dir")));
  EXPECT_FALSE(has_plugin_manifest(home.path("none")));
  EXPECT_FALSE(has_plugin_manifest(home.path("missing")));
}

TEST(PluginManifestFile, ReadFailuresNameTheirCause) {
  struct Case {
    const char* label;
    test::FileTable files;
    const char* error;  // after the folder or file path
  };
  const std::string file = "/plugin.manifest.json";
  TempHome probe;
  const Case cases[] = {
      {"no file", {{"p/index.js", ""}}, ""},
      {"no id", {{"p/plugin.manifest.json", R"({"name": "A"})"}}, ": missing field `id` at line 1 column 13"},
      {"enabled as text", {{"p/plugin.manifest.json", manifest_json("a", "A", R"("enabled": "false")")}},
       ": invalid type: string \"false\", expected a boolean at line 1 column 43"},
      {"byte-order mark", {{"p/plugin.manifest.json", "\xEF\xBB\xBF" + manifest_json("a", "A")}},
       ": expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home(c.files);
    const auto folder = home.path("p");
    const auto manifest = read_plugin_manifest(folder);
    ASSERT_FALSE(manifest);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(format_updater_error(manifest.error()), "插件manifest缺失: " + folder.string());
    } else {
      EXPECT_EQ(format_updater_error(manifest.error()), "插件manifest格式错误: " + folder.string() + file + c.error);
    }
  }
}

TEST(PluginManifestFile, TextThatIsNotUtf8IsAnInputError) {
  TempHome home(test::FileTable{{"p/plugin.manifest.json", "{\"id\": \"a\xff\", \"name\": \"A\"}"}});
  const auto manifest = read_plugin_manifest(home.path("p"));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind, UpdaterError::Kind::Io);
}

// The form of the text (nine keys, pretty-printed) is the record writer's
// concern; here the whole text must reach the file and read back the same.
TEST(PluginManifestFile, WritesTheWholeTextAndReadsItBack) {
  TempHome home(test::FileTable{{"p/plugin.manifest.json", R"({"name": "天气", "id": "zyq-weather", "extra": {"x": 1}})"}});
  const auto folder = home.path("p");
  auto manifest = read_plugin_manifest(folder);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->enabled);
  EXPECT_EQ(manifest->type, "plugin");

  manifest->enabled = false;
  ASSERT_TRUE(write_plugin_manifest(folder, *manifest));
  EXPECT_EQ(home.read("p/plugin.manifest.json"), serialize_plugin_manifest(*manifest));
  const auto again = read_plugin_manifest(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *manifest);
  // No temporary file is left beside the manifest.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A rewrite changes the content only: the file keeps the mode its owner gave
// it.
TEST(PluginManifestFile, WritesKeepTheMode) {
  TempHome home(test::FileTable{{"p/plugin.manifest.json", manifest_json("a", "A")}});
  fs::permissions(home.path("p/plugin.manifest.json"), fs::perms(0640));
  PluginManifest manifest{.id = "a", .name = "A", .enabled = false};
  ASSERT_TRUE(write_plugin_manifest(home.path("p"), manifest));
  EXPECT_EQ(fs::status(home.path("p/plugin.manifest.json")).permissions(), fs::perms(0640));
  EXPECT_FALSE(read_plugin_manifest(home.path("p"))->enabled);
}

// A manifest linked to a file inside its plugin folder stays a link whose
// target gets the content. A link that leads out of the folder, directly,
// through another link or a linked folder, or to nothing, becomes a file of
// the folder's own, and the file outside keeps its content (with the keys a
// rewrite would drop) and no file appears there.
TEST(PluginManifestFile, WritesThroughALinkOnlyInsideThePluginFolder) {
  struct Case {
    const char* label;
    std::string link;  // the link's text, from p/plugin.manifest.json
    bool stays_link;
  };
  const std::string outside = manifest_json("shared", "Shared", R"("extra": {"keep": true})");
  const Case cases[] = {
      {"a file in the folder", "meta/a.json", true},
      {"a file in the folder, named by a path that leaves and comes back", "../p/meta/a.json", true},
      {"a file outside", "../shared/a.json", false},
      {"a file outside, by its absolute path", "ABSOLUTE", false},
      {"a link in the folder that leads out", "inner.json", false},
      {"a linked folder that leads out", "out/a.json", false},
      {"a file outside that does not exist", "../shared/missing.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home(test::FileTable{{"p/meta/a.json", manifest_json("a", "A")}, {"shared/a.json", outside}});
    fs::create_symlink("../shared/a.json", home.path("p/inner.json"));
    fs::create_symlink("../shared", home.path("p/out"));
    const fs::path link = home.path("p/plugin.manifest.json");
    fs::create_symlink(c.link == "ABSOLUTE" ? home.path("shared/a.json") : fs::path(c.link), link);

    const PluginManifest manifest{.id = "a", .name = "A", .enabled = false};
    ASSERT_TRUE(write_plugin_manifest(home.path("p"), manifest));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), c.stays_link);
    if (c.stays_link) {
      EXPECT_EQ(home.read("p/meta/a.json"), serialize_plugin_manifest(manifest));
    } else {
      EXPECT_EQ(home.read("p/plugin.manifest.json"), serialize_plugin_manifest(manifest));
      EXPECT_EQ(home.read("p/meta/a.json"), manifest_json("a", "A"));
    }
    EXPECT_EQ(home.read("shared/a.json"), outside);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path("shared")), fs::directory_iterator()), 1);
  }
}

// Pipes and devices under the manifest's name fail like unreadable files.
TEST(PluginManifestFile, AManifestThatIsNoRegularFileIsAnInputError) {
  TempHome home(test::FileTable{{"fifo/.keep", ""}, {"zero/.keep", ""}});
  ASSERT_EQ(::mkfifo(home.path("fifo/plugin.manifest.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home.path("zero/plugin.manifest.json"));
  for (const char* folder : {"fifo", "zero"}) {
    const auto manifest = read_plugin_manifest(home.path(folder));
    ASSERT_FALSE(manifest) << folder;
    EXPECT_EQ(format_updater_error(manifest.error()), "IO错误: not a regular file") << folder;
  }
}

TEST(PluginManifestFile, FailedWritesReportTheSystemErrorAndLeaveNothingBehind) {
  TempHome home(test::FileTable{{"file", "not a folder"}});
  const PluginManifest manifest{.id = "a", .name = "A"};

  // The manifest's name is taken by a folder: the rename fails, the
  // temporary file goes.
  fs::create_directories(home.path("q/plugin.manifest.json"));
  auto failed = write_plugin_manifest(home.path("q"), manifest);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, UpdaterError::Kind::Io);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path("q")), fs::directory_iterator()), 1);

  // The plugin folder is a file: nothing can be created in it.
  failed = write_plugin_manifest(home.path("file"), manifest);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_updater_error(failed.error()), "IO错误: Not a directory (os error 20)");

  failed = write_plugin_manifest(home.path("gone"), manifest);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_updater_error(failed.error()), "IO错误: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zyq::inventory
