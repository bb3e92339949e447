/*
 * Checks the command table and the dispatcher as a whole: every row's name is unique snake case
 * and found by lookup, every row is answered exactly once, unknown names are declined by
 * invoke_handler and answered with a "not found" error by dispatch_command, and argument errors
 * come with exact texts in key order. Synchronous rows answer inside the call, asynchronous ones
 * only after the task runner idles and the main queue runs. Each test builds a CommandFixture
 * whose catalog points at a closed port, so commands that need the network fail at once instead of
 * waiting.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "app/command_fixture.h"
#include "app/command_table.h"

namespace zyq::app {
namespace {

using nlohmann::json;

// Accepts only lowercase ASCII letters and underscores, with none at either end; "get_config"
// passes, while "Get_config", "_x" and "get-config" fail, and so would any name with a digit.
bool is_snake_case(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// find_command must return the address of the table's own row, so the pointer comparison also
// proves each name leads to its own row.
TEST(Dispatcher, EachRowHasItsOwnSnakeCaseNameAndIsFoundByIt) {
  std::set<std::string_view> names;
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(is_snake_case(row.name)) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " is in the table twice";
    EXPECT_EQ(find_command(row.name), &row) << row.name;
  }
}

// Synchronous commands answer inside the call; asynchronous ones only after
// their task has ended and the main loop has run.
TEST(Dispatcher, EveryRowIsRoutedAndAnsweredOnceOnTheRightThread) {
  test::CommandFixture fixture;
  for (const CommandRow& row : command_table()) {
    int replies = 0;
    CommandReply reply;
    // The callback counts its calls, so a handler that answers twice or never is caught below.
    CommandCall call{std::string(row.name), json::object(), [&](CommandReply r) {
                       reply = std::move(r);
                       ++replies;
                     }};
    // invoke_handler returns true for a known name; by then a Sync row has already answered and an
    // Async row not yet.
    ASSERT_TRUE(invoke_handler(fixture.context, call)) << row.name;
    EXPECT_EQ(replies, row.kind == CommandKind::Sync ? 1 : 0) << row.name;
    // Worker tasks are drained first and the main queue run after, since an async reply arrives
    // only once its task has ended and the main loop has run.
    fixture.tasks.wait_idle();
    fixture.main.run_all();
    EXPECT_EQ(replies, 1) << row.name;
    // Empty arguments make many rows fail; the check is only that none fails as an unrouted name.
    if (!reply) {
      EXPECT_EQ(reply.error().find("not found"), std::string::npos) << row.name;
    }
  }
}

// A row without a body still reads its arguments first; then it gives the
// one shared reply.
TEST(Dispatcher, RowsWithoutABodyReadTheirArgumentsThenSaySo) {
  test::CommandFixture fixture;
  for (const CommandRow& row : command_table()) {
    if (row.has_body) continue;
    const std::string name(row.name);
    const auto reply = fixture.call(name);
    ASSERT_FALSE(reply.has_value()) << name;
    const std::string not_built = "其他错误: 命令 " + name + " 尚未接入";
    // A row that reads no keys can only give the shared not-built error.
    if (row.keys.empty()) {
      EXPECT_EQ(reply.error(), not_built);
      continue;
    }
    // Only the first key is checked: with no arguments a required first key gives the missing-key
    // text, while a first key that is not required lets the row reach the not-built reply, so
    // either text is accepted.
    const std::string key(row.keys.front());
    const std::string missing =
        "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key;
    EXPECT_TRUE(reply.error() == missing || reply.error() == not_built) << reply.error();
  }
}

TEST(Dispatcher, UnknownNamesAreDeclinedAndAnsweredByTheShell) {
  test::CommandFixture fixture;
  // Wrong case, a trailing space, the empty name, a hyphen and names absent from the table are all
  // declined: no trimming or case folding happens.
  for (const char* name : {"Get_config", "get_config ", "", "test_server_connection", "sync_to_server",
                           "__app_version", "get-config"}) {
    bool answered = false;
    CommandCall call{name, json::object(), [&](CommandReply) { answered = true; }};
    // invoke_handler declines without calling back; fixture.call then shows that dispatch_command
    // answers such a name with the shell's not-found text.
    EXPECT_FALSE(invoke_handler(fixture.context, call)) << name;
    EXPECT_FALSE(answered) << name;
    auto reply = fixture.call(name);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error(), "Command " + std::string(name) + " not found");
  }
}

TEST(Dispatcher, ArgumentsAreReadInOrderWithExactErrors) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Keys are read in the row's order and the first failure wins: mcp_toggle with no args reports
  // serverId, not enable, and install_plugin reports the missing npmName before the wrongly typed
  // targetDir. Ports must fit u16: 70000 and -1 are out of range, while 80.0 and "80" are the
  // wrong type.
  const Case cases[] = {
      {"mcp_toggle", json::object(),
       "invalid args `serverId` for command `mcp_toggle`: command mcp_toggle missing required key serverId"},
      {"mcp_toggle", {{"serverId", "a"}},
       "invalid args `enable` for command `mcp_toggle`: command mcp_toggle missing required key enable"},
      {"mcp_toggle", {{"serverId", 1}, {"enable", true}},
       "invalid args `serverId` for command `mcp_toggle`: invalid type: integer `1`, expected a string"},
      {"install_plugin", {{"targetDir", 5}},
       "invalid args `npmName` for command `install_plugin`: command install_plugin missing required key npmName"},
      {"update_plugin", {{"pluginId", "p"}, {"force", "yes"}},
       "invalid args `force` for command `update_plugin`: invalid type: string \"yes\", expected a boolean"},
      {"scan_plugins", {{"directory", nullptr}},
       "invalid args `directory` for command `scan_plugins`: invalid type: null, expected a string"},
      {"scan_plugins", json::object(),
       "invalid args `directory` for command `scan_plugins`: command scan_plugins missing required key directory"},
      {"set_plugin_enabled", {{"enabled", true}},
       "invalid args `pluginId` for command `set_plugin_enabled`: command set_plugin_enabled missing required key "
       "pluginId"},
      {"set_plugin_enabled", {{"pluginId", "p"}, {"enabled", 1}},
       "invalid args `enabled` for command `set_plugin_enabled`: invalid type: integer `1`, expected a boolean"},
      {"open_plugin_folder", {{"pluginId", false}},
       "invalid args `pluginId` for command `open_plugin_folder`: invalid type: boolean `false`, expected a string"},
      {"pick_file", {{"title", "t"}},
       "invalid args `filters` for command `pick_file`: command pick_file missing required key filters"},
      {"pick_file", {{"title", "t"}, {"filters", nullptr}},
       "invalid args `filters` for command `pick_file`: invalid type: null, expected a sequence"},
      {"pick_file", {{"title", "t"}, {"filters", json::array({1})}},
       "invalid args `filters` for command `pick_file`: invalid type: integer `1`, expected a string"},
      {"pick_save_file", {{"title", "t"}, {"filters", json::array()}},
       "invalid args `fileName` for command `pick_save_file`: command pick_save_file missing required key fileName"},
      {"server_start", {{"port", 70000}},
       "invalid args `port` for command `server_start`: invalid value: integer `70000`, expected u16"},
      {"server_restart", {{"port", -1}},
       "invalid args `port` for command `server_restart`: invalid value: integer `-1`, expected u16"},
      {"server_start", {{"port", 80.0}},
       "invalid args `port` for command `server_start`: invalid type: floating point `80.0`, expected u16"},
      {"server_start", {{"port", "80"}},
       "invalid args `port` for command `server_start`: invalid type: string \"80\", expected u16"},
      {"update_config", {{"newConfig", json::object()}},
       "invalid args `newConfig` for command `update_config`: missing field `proxy_base_url`"},
      {"validate_directory", {{"path", json::array()}},
       "invalid args `path` for command `validate_directory`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so no dialog request from one case can spoil another's empty
    // check.
    test::CommandFixture fixture;
    auto reply = fixture.call(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error(), c.error) << c.command << " " << c.args.dump();
    EXPECT_TRUE(fixture.dialogs.requests.empty()) << "no dialog opens on an argument error";
  }
}

TEST(Dispatcher, AMissingOrNullPortIsNoPort) {
  // 0 and 65535 are both the ends of the u16 range, and a missing or null port is accepted too;
  // the commands may still fail, just not with an argument error.
  for (const json& args : {json::object(), json{{"port", nullptr}}, json{{"port", 0}}, json{{"port", 65535}}}) {
    test::CommandFixture fixture;
    for (const char* command : {"server_start", "server_restart"}) {
      auto reply = fixture.call(command, args);
      if (!reply) {
        EXPECT_FALSE(reply.error().starts_with("invalid args")) << command << " " << args.dump();
      }
    }
  }
}

TEST(Dispatcher, ABodyThatThrowsIsStillAnswered) {
  test::CommandFixture fixture;
  // The fake dialog throws; the dispatcher still answers once, with an error holding the command
  // name and the exception text.
  fixture.dialogs.throws = true;
  auto reply = fixture.call("pick_directory");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "command pick_directory failed: dialog crashed");
}

}  // namespace
}  // namespace zyq::app
