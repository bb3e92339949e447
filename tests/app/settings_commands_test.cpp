#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace zyq::app
