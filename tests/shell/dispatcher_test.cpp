/*
 * Tests the command dispatcher against a fixed list of fifty command names and their kinds,
 * covering table lookup, routing, reply timing and argument errors. Calls go through
 * test::CommandFixture, whose context ties together the command state, task runner, main queue and
 * fake dialogs. After each call the fixture waits for the runner to go idle and then drains the
 * main queue, which is the order that lets asynchronous answers arrive. invoke_handler only
 * reports whether it handled a name, while dispatch_command, reached through fixture.call, also
 * answers unknown names with a not-found error. Arguments are checked in a fixed order, and the
 * first failure becomes the reply.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/command_fixture.h"
#include "shell/command_table.h"

namespace zyq::shell {
namespace {

using nlohmann::json;

// Pairs a command name with the kind the page expects: Sync answers inside the call, Async after
// its task.
struct Named {
  const char* name;
  CommandKind kind;
};

// The fifty names and kinds the page relies on.
const Named kTable[] = {
    {"auto_scan_plugins", CommandKind::Async},   {"cancel_bundle_install", CommandKind::Sync},
    {"check_environment", CommandKind::Sync},    {"check_self_update", CommandKind::Async},
    {"check_single_update", CommandKind::Async}, {"check_updates", CommandKind::Async},
    {"get_auto_update_state", CommandKind::Sync}, {"get_catalog_trust", CommandKind::Sync},
    {"get_config", CommandKind::Sync},           {"get_zyq_version", CommandKind::Sync},
    {"install_bundle", CommandKind::Async},      {"install_plugin", CommandKind::Async},
    {"is_cancelled", CommandKind::Sync},         {"is_zyq_running", CommandKind::Sync},
    {"kill_zyq_processes", CommandKind::Sync},   {"kill_zyq_processes_elevated", CommandKind::Sync},
    {"launch_auto_update", CommandKind::Sync},   {"list_backups", CommandKind::Sync},
    {"list_bundles", CommandKind::Async},        {"list_catalog_plugins", CommandKind::Async},
    {"list_install_targets", CommandKind::Sync}, {"list_zyq_processes", CommandKind::Sync},
    {"mcp_apply_config", CommandKind::Sync},     {"mcp_list", CommandKind::Sync},
    {"mcp_probe", CommandKind::Async},           {"mcp_save_env", CommandKind::Sync},
    {"mcp_toggle", CommandKind::Sync},           {"offline_apply", CommandKind::Async},
    {"offline_pack", CommandKind::Async},        {"open_external", CommandKind::Sync},
    {"open_plugin_folder", CommandKind::Sync},   {"pick_directory", CommandKind::Async},
    {"pick_file", CommandKind::Async},           {"pick_save_file", CommandKind::Async},
    {"preview_bundle", CommandKind::Async},      {"restore_backup", CommandKind::Sync},
    {"scan_plugins", CommandKind::Async},        {"self_update", CommandKind::Async},
    {"server_restart", CommandKind::Async},      {"server_start", CommandKind::Async},
    {"server_status", CommandKind::Async},       {"server_stop", CommandKind::Async},
    {"set_plugin_enabled", CommandKind::Sync},   {"snapshot_apply", CommandKind::Async},
    {"snapshot_export", CommandKind::Async},     {"snapshot_preview", CommandKind::Async},
    {"uninstall_plugin", CommandKind::Async},    {"update_config", CommandKind::Sync},
    {"update_plugin", CommandKind::Async},       {"validate_directory", CommandKind::Sync},
};

TEST(Dispatcher, TheTableHoldsExactlyTheFiftyCommands) {
  std::set<std::string_view> names;
  // Collecting names into a set makes any duplicate show up as a smaller size.
  for (const auto& entry : command_table()) names.insert(entry.name);
  EXPECT_EQ(names.size(), command_table().size()) << "no name twice";
  // Together with the duplicate check and the lookup of every kTable name below, equal sizes mean
  // the table holds exactly these fifty names.
  EXPECT_EQ(command_table().size(), std::size(kTable));
  for (const auto& named : kTable) {
    const CommandEntry* entry = find_command(named.name);
    ASSERT_NE(entry, nullptr) << named.name;
    EXPECT_EQ(entry->kind, named.kind) << named.name;
  }
}

// Synchronous commands answer inside the call; asynchronous ones only after
// their task has ended and the main loop has run.
TEST(Dispatcher, EveryNameIsRoutedAndAnsweredOnceOnTheRightThread) {
  test::CommandFixture fixture;
  for (const auto& named : kTable) {
    int replies = 0;
    CommandReply reply;
    // With an empty args object many commands fail their argument checks; the test only requires
    // one answer and no not-found error.
    CommandCall call{named.name, json::object(), [&](CommandReply r) {
                       reply = std::move(r);
                       ++replies;
                     }};
    // True means a handler was found for the name; false would mean the name is missing from the
    // table.
    ASSERT_TRUE(invoke_handler(fixture.context, call)) << named.name;
    // Before any draining, a Sync command has answered once and an Async one not yet, which pins
    // down where each answers.
    EXPECT_EQ(replies, named.kind == CommandKind::Sync ? 1 : 0) << named.name;
    fixture.tasks.wait_idle();
    fixture.main.run_all();
    // After wait_idle and run_all every command has answered exactly once, so no path answers
    // twice.
    EXPECT_EQ(replies, 1) << named.name;
    if (!reply) {
      // An error reply is allowed here, but not the not-found text, which would mean routing
      // failed.
      EXPECT_EQ(reply.error().find("not found"), std::string::npos) << named.name;
    }
  }
}

TEST(Dispatcher, UnknownNamesAreDeclinedAndAnsweredByTheShell) {
  test::CommandFixture fixture;
  // These differ from real names by case, a trailing space or a hyphen, or are empty, or are names
  // the dispatcher does not handle, such as the shell's __app_version.
  for (const char* name : {"Get_config", "get_config ", "", "test_server_connection", "sync_to_server",
                           "__app_version", "get-config"}) {
    bool answered = false;
    CommandCall call{name, json::object(), [&](CommandReply) { answered = true; }};
    // An unknown name is declined without calling the callback, which leaves the answer to the
    // caller.
    EXPECT_FALSE(invoke_handler(fixture.context, call)) << name;
    EXPECT_FALSE(answered) << name;
    // fixture.call goes through dispatch_command, which supplies the not-found reply that
    // invoke_handler left out.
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
  // Each error names the key, then the command, then the reason. For mcp_toggle, a missing
  // serverId is reported before enable, and once serverId is present the missing enable is
  // reported. Ports must fit u16: 70000 and -1 are out of range, while 80.0 and "80" have the
  // wrong type even though their value would fit. An update_config whose newConfig lacks a field
  // reports that field rather than the key.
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
    // A fresh fixture for each case keeps the dialog requests and state of one case out of the
    // next.
    test::CommandFixture fixture;
    auto reply = fixture.call(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error(), c.error) << c.command << " " << c.args.dump();
    // Argument errors are answered before the body runs, so the pick_file and pick_save_file cases
    // never reach the fake dialogs.
    EXPECT_TRUE(fixture.dialogs.requests.empty()) << "no dialog opens on an argument error";
  }
}

TEST(Dispatcher, AMissingOrNullPortIsNoPort) {
  // A missing port, a null port, 0 and 65535 (the two ends of u16) must all pass the argument
  // check. Starting or restarting may still fail for other reasons, so only the invalid-args
  // prefix is ruled out.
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
  // Makes the fake dialog's choose throw, so pick_directory's body raises an exception.
  fixture.dialogs.throws = true;
  auto reply = fixture.call("pick_directory");
  ASSERT_FALSE(reply.has_value());
  // The exception's message is wrapped as "command <name> failed: <what>", and fixture.call has
  // also checked that exactly one answer came.
  EXPECT_EQ(reply.error(), "command pick_directory failed: dialog crashed");
}

}  // namespace
}  // namespace zyq::shell
