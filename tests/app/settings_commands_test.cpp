#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_fixture.h"

namespace zyq::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const json kNewConfig = {
    {"proxy_base_url", "http://127.0.0.1:9/"}, {"plugin_directory", "/srv/plugins"},
    {"auto_check_updates", false},            {"backup_before_update", true},
    {"install_registry", ""},                 {"server_host", "h"},
    {"server_port", 2222},                    {"server_user", "u"},
    {"server_key", "k"},                      {"server_remote_dir", "r"},
    {"server_zyq_dir", "z"},                  {"server_update_cmd", "c"},
};

const char kNewConfigText[] =
    R"({"proxy_base_url":"http://127.0.0.1:9/","plugin_directory":"/srv/plugins","auto_check_updates":false,)"
    R"("backup_before_update":true,"install_registry":"","server_host":"h","server_port":2222,"server_user":"u",)"
    R"("server_key":"k","server_remote_dir":"r","server_zyq_dir":"z","server_update_cmd":"c"})";

TEST(SettingsCommands, GetConfigWritesTheTwelveKeysInOrder) {
  test::CommandFixture fixture;
  auto reply = fixture.call("get_config");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply,
            R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":true,"backup_before_update":true,)"
            R"("install_registry":"","server_host":"","server_port":22,"server_user":"","server_key":"",)"
            R"("server_remote_dir":"","server_zyq_dir":"","server_update_cmd":""})");
}

TEST(SettingsCommands, UpdateConfigReplacesAndSavesTheSettings) {
  test::CommandFixture fixture;
  auto reply = fixture.call("update_config", {{"newConfig", kNewConfig}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(fixture.call("get_config").value_or(""), kNewConfigText);
  const std::string saved = fixture.home.read("home/.zyq/plugin-updater-config.json");
  EXPECT_EQ(json::parse(saved), json::parse(kNewConfigText));
}

TEST(SettingsCommands, ASettingsRecordInArrayFormIsAccepted) {
  test::CommandFixture fixture;
  json array = json::array();
  for (const char* key : {"proxy_base_url", "plugin_directory", "auto_check_updates", "backup_before_update"})
    array.push_back(kNewConfig[key]);
  auto reply = fixture.call("update_config", {{"newConfig", array}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, "/srv/plugins");
}

TEST(SettingsCommands, AFailedSaveRepliesItsErrorButTheNewSettingsStay) {
  test::CommandFixture fixture;
  // The settings folder cannot be created where a file stands.
  fixture.home.write("home/.zyq", "not a folder");
  auto reply = fixture.call("update_config", {{"newConfig", kNewConfig}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("IO错误: ")) << reply.error();
  EXPECT_EQ(fixture.call("get_config").value_or(""), kNewConfigText);
}

TEST(SettingsCommands, AnInvalidRecordLeavesTheSettingsUnchanged) {
  test::CommandFixture fixture;
  json incomplete = kNewConfig;
  incomplete.erase("backup_before_update");
  auto reply = fixture.call("update_config", {{"newConfig", incomplete}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            "invalid args `newConfig` for command `update_config`: missing field `backup_before_update`");
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, "");
  EXPECT_FALSE(fs::exists(fixture.home.path("home/.zyq/plugin-updater-config.json")));
}

TEST(SettingsCommands, AutoUpdateStateStartsIdle) {
  test::CommandFixture fixture;
  auto reply = fixture.call("get_auto_update_state");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply,
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"download_percent":0,)"
            R"("download_phase":"idle","download_message":"","is_downloaded":false,"temp_path":null})");
}

TEST(SettingsCommands, ValidateDirectoryRepliesThePlainText) {
  test::CommandFixture fixture;
  fixture.home.write("plugins/readme.txt", "x");
  struct Case {
    std::string path;
    CommandReply reply;
  };
  const Case cases[] = {
      {fixture.home.path("plugins").string(), "null"},
      {fixture.home.path("plugins/readme.txt").string(), std::unexpected(std::string("路径不是目录"))},
      {fixture.home.path("missing").string(), std::unexpected(std::string("目录不存在"))},
      {" " + fixture.home.path("plugins").string(), std::unexpected(std::string("目录不存在"))},
  };
  for (const auto& c : cases) EXPECT_EQ(fixture.call("validate_directory", {{"path", c.path}}), c.reply) << c.path;
}

TEST(SettingsCommands, InstallTargetsAreProfilesWithAPackageThenTheConfiguredFolder) {
  test::CommandFixture fixture;
  const std::string profiles = "home/.zyq/profiles/";
  for (const char* name : {"web", "desktop", ".hidden", "web.BAK-2024", "old.bak"})
    fixture.home.write(profiles + name + "/package.json", "{}");
  // A folder named package.json does not make a project.
  fs::create_directories(fixture.home.path(profiles + "no-package/package.json"));
  fixture.home.write(profiles + "loose-file", "x");
  fixture.home.write("custom/package.json", "{}");
  fixture.home.write("empty/readme.txt", "x");

  const std::string web = fixture.home.path(profiles + "web").string();
  const std::string desktop = fixture.home.path(profiles + "desktop").string();
  const std::string custom = fixture.home.path("custom").string();
  struct Case {
    std::string plugin_directory;
    std::vector<std::string> after_profiles;
  };
  const Case cases[] = {
      {"", {}},
      {" \t", {}},
      {"  " + custom + " ", {custom}},
      {custom + "/", {custom + "/"}},
      {fixture.home.path("empty").string(), {}},
      {fixture.home.path("missing").string(), {}},
      // A profile that is also the configured folder is listed once.
      {web, {}},
  };
  for (const auto& c : cases) {
    fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = c.plugin_directory; });
    auto reply = fixture.call("list_install_targets");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto listed = json::parse(*reply).get<std::vector<std::string>>();
    ASSERT_GE(listed.size(), 2u) << *reply;
    // The profiles come in the order the system lists them.
    std::ranges::sort(listed.begin(), listed.begin() + 2);
    std::vector<std::string> expected = {desktop, web};
    expected.insert(expected.end(), c.after_profiles.begin(), c.after_profiles.end());
    EXPECT_EQ(listed, expected) << c.plugin_directory;
  }
}

TEST(SettingsCommands, InstallTargetsWithoutProfilesListTheConfiguredFolderAlone) {
  test::CommandFixture fixture;
  fixture.home.write("custom/package.json", "{}");
  fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = fixture.home.path("custom").string(); });
  EXPECT_EQ(fixture.call("list_install_targets"), json::array({fixture.home.path("custom").string()}).dump());
}

}  // namespace
}  // namespace zyq::app
