#include "inventory/plugin_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "inventory/package_texts.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_scan.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;
using test::manifest_json;
using test::TempHome;

PluginInfo listed(const TempHome& home, std::string_view folder, std::string id) {
  PluginInfo info;
  info.manifest.id = std::move(id);
  info.manifest.name = "Name of " + info.manifest.id;
  info.install_folder = home.path(folder);
  info.install_path = info.install_folder.string();
  return info;
}

TEST(SetPluginEnabled, ChangesTheFirstRecordWithTheIdAndWritesItsManifest) {
  TempHome home(test::FileTable{{"a/plugin.manifest.json", manifest_json("dup", "A", R"("homepage": "h", "unknown": 1)")},
                 {"b/plugin.manifest.json", manifest_json("dup", "B")}});
  std::vector<PluginInfo> plugins = {listed(home, "a", "dup"), listed(home, "b", "dup")};
  plugins[0].manifest.homepage = "h";

  const auto reply = set_plugin_enabled(plugins, "dup", false);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(plugins[0].manifest.enabled);
  EXPECT_TRUE(plugins[1].manifest.enabled);

  // The listed record, not the former file, is written: the unknown key goes.
  const auto written = read_plugin_manifest(home.path("a"));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, plugins[0].manifest);
  EXPECT_EQ(home.read("b/plugin.manifest.json"), manifest_json("dup", "B"));
  EXPECT_EQ(home.read("a/plugin.manifest.json").find("unknown"), std::string::npos);

  ASSERT_TRUE(set_plugin_enabled(plugins, "dup", true));
  EXPECT_TRUE(read_plugin_manifest(home.path("a"))->enabled);
}

TEST(SetPluginEnabled, FailuresLeaveFilesAloneOrKeepTheNewFlag) {
  TempHome home(test::FileTable{{"a/plugin.manifest.json", manifest_json("a", "A")}});
  std::vector<PluginInfo> plugins = {listed(home, "a", "a"), listed(home, "removed", "gone")};

  auto reply = set_plugin_enabled(plugins, "A", false);  // ids compare exactly
  ASSERT_FALSE(reply);
  EXPECT_EQ(format_updater_error(reply.error()), "其他错误: 未找到插件: A");
  EXPECT_EQ(home.read("a/plugin.manifest.json"), manifest_json("a", "A"));

  reply = set_plugin_enabled(plugins, "gone", false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(format_updater_error(reply.error()),
            "其他错误: 操作失败: IO错误: No such file or directory (os error 2)");
  EXPECT_FALSE(plugins[1].manifest.enabled);
}

// A folder name that is not UTF-8 reads as U+FFFD in the listed text, which
// may be the real name of another plugin's folder: the switch must write into
// the folder that was scanned.
TEST(SetPluginEnabled, WritesIntoTheScannedFolderWhateverItsName) {
  TempHome home(test::FileTable{{"root/bad\uFFFD/plugin.manifest.json", manifest_json("other", "Other")}});
  fs::create_directories(home.path("root") / "bad\xff");
  home.write("root/bad\xff/plugin.manifest.json", manifest_json("odd", "Odd"));
  auto plugins = scan_product_plugins(home.path("root").string());
  ASSERT_TRUE(plugins);
  ASSERT_EQ(plugins->size(), 2u);

  ASSERT_TRUE(set_plugin_enabled(*plugins, "odd", false));
  EXPECT_EQ(home.read("root/bad\uFFFD/plugin.manifest.json"), manifest_json("other", "Other"));
  const auto written = read_plugin_manifest(home.path("root") / "bad\xff");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->id, "odd");
  EXPECT_FALSE(written->enabled);
}

// In a profile npm owns the package.json of every installed plugin, so the
// switch lives in the manifest that the switch writes beside it, and a
// rescan must not turn the plugin back on.
TEST(SetPluginEnabled, AProfilePluginStaysOffAfterARescan) {
  TempHome home(test::FileTable{
      {"profiles/p/web/.keep", ""},
      {"profiles/p/package.json", R"({"name": "profile"})"},
      {"profiles/p/node_modules/zyq-plain/package.json", test::package_json("zyq-plain", R"("version": "1.0.0")")},
      {"profiles/p/node_modules/@acme/zyq-scoped/package.json", test::package_json("@acme/zyq-scoped")},
  });
  const std::string profile = home.path("profiles/p").string();
  for (const std::string id : {"zyq-plain", "@acme/zyq-scoped"}) {
    SCOPED_TRACE(id);
    auto plugins = scan_product_plugins(profile);
    ASSERT_TRUE(plugins);
    ASSERT_TRUE(set_plugin_enabled(*plugins, id, false));
    auto rescanned = scan_product_plugins(profile);
    ASSERT_TRUE(rescanned);
    const auto it = std::ranges::find_if(*rescanned, [&](const PluginInfo& info) { return info.manifest.id == id; });
    ASSERT_NE(it, rescanned->end());
    EXPECT_FALSE(it->manifest.enabled);
    // The record still comes from npm's package.json.
    EXPECT_EQ(it->manifest.name, id);
  }
}

}  // namespace
}  // namespace zyq::inventory
