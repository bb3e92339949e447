/*
 * Tests the shell's page bridge: it parses page messages, routes a few shell operations such as
 * __app_version and __listen itself, passes other names to the command dispatcher, and answers
 * through a callback. PageEvents carries events to the page through subscriptions and the main
 * loop, and replies are wrapped in JSON envelopes. BridgeFixture runs each message through
 * handle_page_message, then drains the task runner and the main queue, so synchronous and
 * asynchronous answers have both arrived before send returns. The subscriptions that __listen sets
 * are shared state that later emits consult, so the event test depends on the order of its sends,
 * emits and run_all calls.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "app/command_fixture.h"

namespace zyq::shell {
namespace {

using app::CommandReply;
using nlohmann::json;

struct BridgeFixture {
  // Sends one page message and runs the main loop until it is answered.
  CommandReply send(std::string_view message) {
    std::optional<CommandReply> reply;
    // The callback writes into the local optional by reference, so the answer has to arrive before
    // send returns; the two drains below make sure of that for answers posted through the task
    // runner and the main queue.
    handle_page_message(commands.context, page_events, parse_page_message(message), [&](CommandReply r) { reply = std::move(r); });
    // The runner must go idle first, because an asynchronous command posts its answer to the main
    // queue only when its task ends.
    commands.tasks.wait_idle();
    commands.main.run_all();
    // A message that is never answered becomes the error "no reply", so a comparison fails instead
    // of throwing on an empty optional.
    return reply.value_or(std::unexpected(std::string("no reply")));
  }

  test::CommandFixture commands;
  // Events are posted to the same main queue as command answers, so commands.main.run_all()
  // delivers both.
  PageEvents page_events{commands.main.poster()};
  // Each entry is an event name and its payload, recorded by the delivery callback that the event
  // test installs.
  std::vector<std::pair<std::string, std::string>> delivered;
};

TEST(Bridge, TheShellsOwnOperationsAreTheOnlyOnesBesideTheCommands) {
  BridgeFixture bridge;
  EXPECT_EQ(bridge.send(R"({"cmd":"__app_version","args":{}})"), CommandReply("\"1.14.1\""));
  // A message with no args key gets the same answer as one with an empty object.
  EXPECT_EQ(bridge.send(R"({"cmd":"__app_version"})"), CommandReply("\"1.14.1\""));
  EXPECT_EQ(bridge.send(R"({"cmd":"__listen","args":{"event":"update_progress"}})"), CommandReply("null"));
  EXPECT_EQ(bridge.send(R"({"cmd":"__listen","args":{}})"),
            CommandReply(std::unexpected(std::string(
                "invalid args `event` for command `__listen`: command __listen missing required key event"))));
  // Near-miss names are refused with the dispatcher's not-found text: an unknown double-underscore
  // name, plugin-style names, and __app_version in another case.
  for (const char* refused : {"__exec", "plugin:dialog|open", "plugin:shell|open", "__APP_VERSION"}) {
    auto reply = bridge.send(json{{"cmd", refused}, {"args", json::object()}}.dump());
    EXPECT_EQ(reply, CommandReply(std::unexpected("Command " + std::string(refused) + " not found")));
  }
  // An ordinary command still passes through the bridge to the dispatcher.
  EXPECT_TRUE(bridge.send(R"({"cmd":"get_config","args":{}})").has_value());
}

TEST(Bridge, MalformedMessagesAreAnsweredWithAnError) {
  BridgeFixture bridge;
  // The cases are empty text, JSON that is not an object, an object with no cmd, and a cmd that is
  // not a string. Each must get an error reply, not silence.
  for (const char* message : {"", "null", "[]", R"({"args":{}})", R"({"cmd":1})"}) {
    auto reply = bridge.send(message);
    ASSERT_FALSE(reply.has_value()) << message;
    EXPECT_TRUE(reply.error().starts_with("malformed bridge message")) << message;
  }
}

TEST(Bridge, ACallIsAnsweredOnlyWhenItNamesItselfAndItsDocument) {
  struct Case {
    const char* message;
    std::optional<CallTag> tag;
  };
  // A tag needs both id and generation as strings. The second case shows that the tag is read even
  // from an otherwise malformed message, so that error can still be answered.
  const std::vector<Case> cases = {
      {R"({"id":"7","generation":"3fa2","cmd":"get_config","args":{}})", CallTag{"7", "3fa2"}},
      {R"({"cmd":1,"generation":"g","id":"x"})", CallTag{"x", "g"}},  // answered, with the malformed-message error
      {R"({"cmd":"get_config","args":{}})", std::nullopt},
      {R"({"id":"7","cmd":"get_config"})", std::nullopt},
      {R"({"generation":"g","cmd":"get_config"})", std::nullopt},
      {R"({"id":7,"generation":"g"})", std::nullopt},
      {R"({"id":"7","generation":null})", std::nullopt},
      {R"(["7","g"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<CallTag> tag = read_call_tag(parse_page_message(c.message));
    ASSERT_EQ(tag.has_value(), c.tag.has_value()) << c.message;
    if (tag) {
      EXPECT_EQ(tag->id, c.tag->id) << c.message;
      EXPECT_EQ(tag->generation, c.tag->generation) << c.message;
    }
  }
}

TEST(Bridge, EventsReachThePageOnlyWhileItListens) {
  BridgeFixture bridge;
  bridge.page_events.set_delivery(
      [&](const std::string& name, const std::string& payload) { bridge.delivered.emplace_back(name, payload); });
  bridge.send(R"({"cmd":"__listen","args":{"event":"update_progress"}})");

  // Emitted from a worker thread, delivered on the main loop.
  std::thread([&] {
    bridge.page_events.emit("update_progress", R"({"percent":5})");
    bridge.page_events.emit("catalog_status", "{}");
  }).join();
  // Emitting, even from another thread, delivers nothing by itself; delivery waits for the main
  // loop.
  EXPECT_TRUE(bridge.delivered.empty());
  bridge.commands.main.run_all();
  // Only update_progress has a listener, so catalog_status is dropped and one delivery remains.
  ASSERT_EQ(bridge.delivered.size(), 1u);
  EXPECT_EQ(bridge.delivered[0], std::make_pair(std::string("update_progress"), std::string(R"({"percent":5})")));

  // Payloads reach the page as text arguments, which must be UTF-8.
  bridge.page_events.emit("update_progress", "{\"message\":\"a\xff\"}");
  bridge.commands.main.run_all();
  ASSERT_EQ(bridge.delivered.size(), 2u);
  // The invalid byte 0xFF is replaced by the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(bridge.delivered[1].second, "{\"message\":\"a\xEF\xBF\xBD\"}");

  bridge.send(R"({"cmd":"__unlisten","args":{"event":"update_progress"}})");
  bridge.page_events.emit("update_progress", "{}");
  bridge.commands.main.run_all();
  EXPECT_EQ(bridge.delivered.size(), 2u);

  bridge.send(R"({"cmd":"__listen","args":{"event":"deep-link-action"}})");
  // This drops the deep-link-action listener added just above, so the next emit is not delivered.
  bridge.page_events.clear_subscriptions();  // the page loaded again
  bridge.page_events.emit("deep-link-action", "\"offline\"");
  bridge.commands.main.run_all();
  EXPECT_EQ(bridge.delivered.size(), 2u);
}

TEST(Bridge, EnvelopesAreJsonWhateverTheText) {
  // The reply text is embedded under value as raw JSON, not as a quoted string.
  EXPECT_EQ(reply_envelope(CommandReply("[1,2]")), R"({"ok":true,"value":[1,2]})");
  // The page receives the envelope as a text argument, which must be UTF-8:
  // a value with stray bytes (a folder name read from disk) still arrives.
  EXPECT_EQ(reply_envelope(CommandReply("[\"/p/a\xff\xfe" "b\"]")),
            "{\"ok\":true,\"value\":[\"/p/a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"]}");
  // The error holds quotes, a newline and a stray byte. Parsing the envelope back shows that it is
  // valid JSON, with the stray byte turned into U+FFFD.
  const std::string envelope = reply_envelope(std::unexpected(std::string("其他错误: a \"b\"\nc \xff")));
  const json parsed = json::parse(envelope);
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_EQ(parsed["error"], "其他错误: a \"b\"\nc \xEF\xBF\xBD");
}

}  // namespace
}  // namespace zyq::shell
