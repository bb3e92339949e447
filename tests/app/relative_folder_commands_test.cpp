// A folder the page names, or the plugin folder kept in the settings, is
// taken only as an absolute path: a relative one would be read against the
// program's working folder, where the user never meant anything to happen.
// Each case puts a real folder where the relative path would resolve, so a
// command that took it as given would act on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "inventory/package_texts.h"
#include "support/archive_builder.h"
#include "support/scoped_working_folder.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kRefusal = "其他错误: 路径不是绝对路径";

// The reply as one text, so a failure shows what the command answered.
std::string reply_text(const app::CommandReply& reply) { return reply ? "replied " + *reply : reply.error(); }

struct Case {
  std::string command;
  Json args;
  std::string reply;
};

// The working folder holds a plugin folder with one plugin, an empty folder
// and the backup folder of the plugin folder.
void plant_working_folder(test::CommandFixture& fixture) {
  fixture.home.write("plugins/zyq-a/plugin.manifest.json", test::manifest_json("zyq-a", "A", R"("current_version": "1.0.0")"));
  fixture.home.write("plugins/.updater_backups/zyq-a_20240101_000000/plugin.manifest.json",
                     test::manifest_json("zyq-a", "A", R"("current_version": "0.9.0")"));
  fs::create_directories(fixture.home.path("empty"));
}

TEST(RelativeFolders, CommandsThatTakeAFolderRefuseARelativeOne) {
  test::CommandFixture fixture;
  const test::ScopedWorkingFolder working(fixture.home.root());
  plant_working_folder(fixture);
  const std::vector<std::string> before = test::names_below(fixture.home.path("plugins"));
  const Case cases[] = {
      {"validate_directory", {{"path", "plugins"}}, "路径不是绝对路径"},
      {"validate_directory", {{"path", "./plugins/"}}, "路径不是绝对路径"},
      {"scan_plugins", {{"directory", "plugins"}}, kRefusal},
      {"scan_plugins", {{"directory", "~/plugins"}}, kRefusal},
      {"install_plugin", {{"npmName", "zyq-a"}, {"targetDir", "empty"}}, kRefusal},
      {"restore_backup", {{"backupPath", "plugins/.updater_backups/zyq-a_20240101_000000"}, {"pluginId", "zyq-a"}},
       kRefusal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_text(fixture.call(c.command, c.args)), c.reply) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, "") << "a refused scan is not remembered";
  EXPECT_TRUE(fixture.state->plugins.copy().empty());
  EXPECT_EQ(test::names_below(fixture.home.path("plugins")), before);
  EXPECT_TRUE(fixture.events.events().empty());
}

// An old settings file may still hold a relative plugin folder: the commands
// that work in the plugin folder refuse it before they read or write a file.
TEST(RelativeFolders, CommandsOnTheConfiguredFolderRefuseARelativeSetting) {
  test::CommandFixture fixture;
  const test::ScopedWorkingFolder working(fixture.home.root());
  plant_working_folder(fixture);
  fixture.home.write("snapshot.json", R"({"formatVersion": 1, "exportedAt": "", "sourceDir": "", "entries": []})");
  test::write_bytes(fixture.home.path("pack.zip"),
                    test::zip_bytes({test::file_entry("zyq-b/plugin.manifest.json", test::manifest_json("zyq-b", "B"))}));
  const std::vector<std::string> before = test::names_below(fixture.home.root());
  const auto file = [&](const char* name) { return fixture.home.path(name).string(); };
  const Case cases[] = {
      {"snapshot_export", {{"path", file("out.json")}}, kRefusal},
      {"snapshot_preview", {{"path", file("snapshot.json")}}, kRefusal},
      {"snapshot_apply", {{"path", file("snapshot.json")}}, kRefusal},
      {"offline_pack", {{"path", file("out.zip")}}, kRefusal},
      {"offline_apply", {{"path", file("pack.zip")}}, kRefusal},
      {"list_backups", Json::object(), kRefusal},
  };
  // Taken as given, "~/plugins" would make a folder named "~" in the working
  // folder and write there.
  for (const std::string setting : {"plugins", "./plugins", "~/plugins"}) {
    fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = setting; });
    for (const Case& c : cases) {
      EXPECT_EQ(reply_text(fixture.call(c.command, c.args)), c.reply) << setting << " " << c.command;
    }
    EXPECT_EQ(test::names_below(fixture.home.root()), before) << setting;
  }
}

// The start finishes or removes what a killed run left in the plugin
// folder. A relative setting names no folder there either: what lies at
// that path below the working folder stays, though it has the shape of our
// own leftovers, which the start does remove once the setting names the
// same folder by its full path.
TEST(RelativeFolders, TheStartLeavesTheFolderARelativeSettingNamesAlone) {
  test::CommandFixture fixture;
  const test::ScopedWorkingFolder working(fixture.home.root());
  fixture.home.write("plugins/zyq-a/plugin.manifest.json", test::manifest_json("zyq-a", "A"));
  // An offline apply's new trees, and an unfinished backup.
  const std::vector<std::string> leftovers = {
      "plugins/.partial-apply-Ab12Cd/zyq-a/plugin.manifest.json",
      "plugins/.updater_backups/.partial-zyq-a_20240101_000000/plugin.manifest.json"};
  for (const std::string& leftover : leftovers) fixture.home.write(leftover, test::manifest_json("zyq-a", "A"));
  const std::vector<std::string> before = test::names_below(fixture.home.path("plugins"));
  const auto start_with = [&](const std::string& setting) {
    fixture.home.write("home/.zyq/plugin-updater-config.json",
                       Json{{"proxy_base_url", ""}, {"plugin_directory", setting}, {"auto_check_updates", false},
                            {"backup_before_update", true}}
                           .dump());
    auto started = app::start_services(fixture.events, fixture.dialogs, fixture.main.poster());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ((*started)->state->config.copy().plugin_directory, setting);
  };
  for (const std::string setting : {"plugins", "./plugins/", " plugins"}) {
    start_with(setting);
    EXPECT_EQ(test::names_below(fixture.home.path("plugins")), before) << setting;
  }
  start_with(fixture.home.path("plugins").string());
  for (const std::string& leftover : leftovers) EXPECT_FALSE(fs::exists(fixture.home.path(leftover))) << leftover;
  EXPECT_TRUE(fs::exists(fixture.home.path("plugins/zyq-a/plugin.manifest.json")));
}

}  // namespace
}  // namespace zyq
