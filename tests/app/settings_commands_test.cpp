/*
 * Tests the settings commands through the real dispatcher, each on a fresh CommandFixture with its
 * own temporary home: reading, replacing and saving the twelve settings, checking a folder, and
 * listing install targets. new_config builds a full record that differs from the defaults, and
 * new_config_text is its expected serialised form in key order, so get_config replies and the
 * saved file can be compared against it. update_config takes only an absolute path to an existing
 * folder as plugin folder, or an empty one. A refused record leaves both memory and file
 * unchanged, while a failed save still keeps the new settings in memory. list_install_targets
 * offers profile folders that hold a package.json file, then the configured folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "support/scoped_working_folder.h"

namespace zyq::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A settings record whose plugin folder is `folder`; the save takes only an
// existing folder.
json new_config(const std::string& folder) {
  // Every value here differs from the default (auto_check_updates false, server_port 2222 instead
  // of 22), so a successful replace shows in every key.
  return {
      {"proxy_base_url", "http://127.0.0.1:9/"}, {"plugin_directory", folder},
      {"auto_check_updates", false},            {"backup_before_update", true},
      {"install_registry", ""},                 {"server_host", "h"},
      {"server_port", 2222},                    {"server_user", "u"},
      {"server_key", "k"},                      {"server_remote_dir", "r"},
      {"server_zyq_dir", "z"},                  {"server_update_cmd", "c"},
  };
}

// The keys follow the order get_config writes, because the tests compare this text byte for byte
// with the reply.
std::string new_config_text(const std::string& folder) {
  return R"({"proxy_base_url":"http://127.0.0.1:9/","plugin_directory":")" + folder +
         R"(","auto_check_updates":false,)"
         R"("backup_before_update":true,"install_registry":"","server_host":"h","server_port":2222,"server_user":"u",)"
         R"("server_key":"k","server_remote_dir":"r","server_zyq_dir":"z","server_update_cmd":"c"})";
}

// The fixture's plugin folder, made on first use.
std::string plugins_folder(test::CommandFixture& fixture) {
  // create_directories does nothing when the folder already exists, so calling this a second time
  // is harmless.
  fs::create_directories(fixture.home.path("plugins"));
  return fixture.home.path("plugins").string();
}

TEST(SettingsCommands, GetConfigWritesTheTwelveKeysInOrder) {
  test::CommandFixture fixture;
  auto reply = fixture.call("get_config");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The defaults: empty strings, auto_check_updates true, backup_before_update true and
  // server_port 22.
  EXPECT_EQ(*reply,
            R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":true,"backup_before_update":true,)"
            R"("install_registry":"","server_host":"","server_port":22,"server_user":"","server_key":"",)"
            R"("server_remote_dir":"","server_zyq_dir":"","server_update_cmd":""})");
}

TEST(SettingsCommands, UpdateConfigReplacesAndSavesTheSettings) {
  test::CommandFixture fixture;
  const std::string folder = plugins_folder(fixture);
  auto reply = fixture.call("update_config", {{"newConfig", new_config(folder)}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // A successful update_config replies with the JSON text null.
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(fixture.call("get_config").value_or(""), new_config_text(folder));
  const std::string saved = fixture.home.read("home/.zyq/plugin-updater-config.json");
  // The file is compared as parsed JSON, so its spacing and key order do not matter.
  EXPECT_EQ(json::parse(saved), json::parse(new_config_text(folder)));
}

TEST(SettingsCommands, ASettingsRecordInArrayFormIsAccepted) {
  test::CommandFixture fixture;
  const std::string folder = plugins_folder(fixture);
  json array = json::array();
  // Only the first four values are given, in record order. The test checks only that the second,
  // the plugin folder, is taken.
  for (const char* key : {"proxy_base_url", "plugin_directory", "auto_check_updates", "backup_before_update"})
    array.push_back(new_config(folder)[key]);
  auto reply = fixture.call("update_config", {{"newConfig", array}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, folder);
}

TEST(SettingsCommands, AFailedSaveRepliesItsErrorButTheNewSettingsStay) {
  test::CommandFixture fixture;
  // The settings folder cannot be created where a file stands.
  fixture.home.write("home/.zyq", "not a folder");
  const std::string folder = plugins_folder(fixture);
  auto reply = fixture.call("update_config", {{"newConfig", new_config(folder)}});
  ASSERT_FALSE(reply.has_value());
  // The error carries the IO category prefix.
  EXPECT_TRUE(reply.error().starts_with("IO错误: ")) << reply.error();
  EXPECT_EQ(fixture.call("get_config").value_or(""), new_config_text(folder));
}

TEST(SettingsCommands, AnInvalidRecordLeavesTheSettingsUnchanged) {
  test::CommandFixture fixture;
  json incomplete = new_config(plugins_folder(fixture));
  // Without backup_before_update the whole record is refused: the plugin folder stays empty and no
  // file is written.
  incomplete.erase("backup_before_update");
  auto reply = fixture.call("update_config", {{"newConfig", incomplete}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            "invalid args `newConfig` for command `update_config`: missing field `backup_before_update`");
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, "");
  EXPECT_FALSE(fs::exists(fixture.home.path("home/.zyq/plugin-updater-config.json")));
}

// The plugin folder is an absolute path to an existing folder, or none. A
// refused record changes neither the settings in memory nor the file.
TEST(SettingsCommands, UpdateConfigRefusesAPluginFolderThatIsNoAbsoluteFolder) {
  test::CommandFixture fixture;
  const std::string saved_folder = plugins_folder(fixture);
  // A first valid save fixes the file text and the reply that every refused case must leave as
  // they were.
  ASSERT_TRUE(fixture.call("update_config", {{"newConfig", new_config(saved_folder)}}));
  const std::string file_before = fixture.home.read("home/.zyq/plugin-updater-config.json");
  const std::string reply_before = fixture.call("get_config").value_or("");
  // A real web profile under the home, so "~/.zyq/profiles/web" would name a folder if the tilde
  // were expanded.
  fixture.home.write("home/.zyq/profiles/web/package.json", "{}");
  fixture.home.write("a-file", "x");
  // Each relative path also names a folder from the working folder, where
  // taking it as given would find one.
  const test::ScopedWorkingFolder working(fixture.home.root());
  // A folder literally named "~" under the working folder, so the tilde path also exists when read
  // relative to it.
  fixture.home.write("~/.zyq/profiles/web/package.json", "{}");
  fixture.home.write("relative/dir/package.json", "{}");
  struct Case {
    std::string folder;
    std::string reply;
  };
  const Case cases[] = {
      {"~/.zyq/profiles/web", "其他错误: 路径不是绝对路径"},
      {"relative/dir", "其他错误: 路径不是绝对路径"},
      {"./relative/dir", "其他错误: 路径不是绝对路径"},
      {" " + saved_folder, "其他错误: 路径不是绝对路径"},
      {fixture.home.path("missing").string(), "其他错误: 目录不存在"},
      {fixture.home.path("a-file").string(), "其他错误: 路径不是目录"},
  };
  for (const auto& c : cases) {
    const auto reply = fixture.call("update_config", {{"newConfig", new_config(c.folder)}});
    // A success shows as "replied …", which matches no case, so any accepted path fails the test.
    EXPECT_EQ(reply ? "replied " + *reply : reply.error(), c.reply) << c.folder;
    EXPECT_EQ(fixture.call("get_config").value_or(""), reply_before) << c.folder;
    EXPECT_EQ(fixture.home.read("home/.zyq/plugin-updater-config.json"), file_before) << c.folder;
  }
  // None chosen stays a choice.
  ASSERT_TRUE(fixture.call("update_config", {{"newConfig", new_config("")}}));
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, "");
}

TEST(SettingsCommands, AutoUpdateStateStartsIdle) {
  test::CommandFixture fixture;
  auto reply = fixture.call("get_auto_update_state");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply,
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"download_percent":0,)"
            R"("download_phase":"idle","download_message":"","is_downloaded":false,"temp_path":null})");
}

// On success validate_directory replies null. On failure it replies the bare reason, without the
// category prefix that update_config adds.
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
  // As the expected list shows, a profile starting with a dot or marked .bak or .BAK is left out,
  // so only desktop and web are offered.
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
  // The configured folder is trimmed of outer whitespace but otherwise used as written, trailing
  // slash and all. It is listed only when it holds a package.json.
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
    // The two profiles always come first, so at least two entries are expected.
    ASSERT_GE(listed.size(), 2u) << *reply;
    // The profiles come in the order the system lists them.
    std::ranges::sort(listed.begin(), listed.begin() + 2);
    std::vector<std::string> expected = {desktop, web};
    expected.insert(expected.end(), c.after_profiles.begin(), c.after_profiles.end());
    EXPECT_EQ(listed, expected) << c.plugin_directory;
  }
}

// A relative setting from an old settings file is offered nowhere, even
// where it names a project from the working folder.
TEST(SettingsCommands, InstallTargetsLeaveOutARelativeConfiguredFolder) {
  test::CommandFixture fixture;
  fixture.home.write("custom/package.json", "{}");
  const test::ScopedWorkingFolder working(fixture.home.root());
  // A relative value, whether or not padded with a space, gives no target even though it names a
  // project from the working folder. No profiles exist here, so the list is empty.
  for (const char* relative : {"custom", "./custom", " custom"}) {
    fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = relative; });
    EXPECT_EQ(fixture.call("list_install_targets"), "[]") << relative;
  }
}

TEST(SettingsCommands, InstallTargetsWithoutProfilesListTheConfiguredFolderAlone) {
  test::CommandFixture fixture;
  fixture.home.write("custom/package.json", "{}");
  fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = fixture.home.path("custom").string(); });
  // With no profiles folder, the configured folder is the only target.
  EXPECT_EQ(fixture.call("list_install_targets"), json::array({fixture.home.path("custom").string()}).dump());
}

}  // namespace
}  // namespace zyq::app
