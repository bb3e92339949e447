// The page's way into native code, in a WebKitGTK web view.
//
// Protocol (page side in web/src/api/bridge.js):
// - The page posts {id, generation, cmd, args} through
//   window.webkit.messageHandlers.zyq.postMessage, a handler that takes no
//   reply. `id` names the call within its document and `generation` (text)
//   names the document: each document of the page makes its own.
// - The shell answers each call once, on the main thread, by calling the
//   page's window.__zyqReply(id, generation, envelopeText) with the three
//   texts as arguments of a function call (never spliced into script text).
//   envelopeText is the JSON TEXT of {"ok":true,"value":...} or
//   {"ok":false,"error":"text"}, which the page parses; its invoke() rejects
//   with the plain error text. Text, not a script value: replies keep the
//   key order of records and maps, and no script value is ever made on the
//   program's side (values made there and handed to WebKit crashed its
//   script engine when the page reloaded while replies were due).
// - A reply goes only to the document that made the call: the shell drops
//   the replies of calls made before the page last loaded again or lost its
//   web process, and the page drops a reply whose generation is not its own
//   (one that was on its way while the page reloaded).
// - `cmd` is a command of the command table (args is an object of
//   camel-case keys) or one of the shell's own three operations:
//   "__app_version" (the program's version), "__listen" {event} and
//   "__unlisten" {event}. Any other name is answered "Command {} not found".
//   A message without a text id and generation cannot be answered and is
//   dropped.
// - Events: for every event the page listens to, the shell calls
//   window.__zyqEmit(name, payloadJsonText); the page parses the text.
//   Subscriptions end when the page loads again.
// - Only the page on zyq://localhost may call, and replies and events go to
//   no other origin; the window never shows any other origin.
#pragma once

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/command_context.h"
#include "app/command_reply.h"
#include "shell/page_events.h"
#include "shell/reply_envelope.h"

namespace zyq::shell {

// Where one call's reply goes: the call's id within its document, and that
// document's generation.
struct CallTag {
  std::string id;
  std::string generation;
};

// A page message's JSON text, read once for both steps below; a text that
// is no JSON gives a discarded value, which neither step accepts.
nlohmann::json parse_page_message(std::string_view message_json);

// The tag of a page message; none when the message is no object or lacks
// the texts "id" and "generation".
std::optional<CallTag> read_call_tag(const nlohmann::json& message);

// Handles one message of the page: the shell's own operations here, every
// other name through the dispatcher. Answers through `reply` exactly once.
void handle_page_message(app::CommandContext& commands, PageEvents& events, nlohmann::json message,
                         app::ReplyFn reply);

// Registers the "zyq" message handler on the view's content manager and
// makes `events` deliver into the view. The view must outlive the program's
// main loop.
void install_bridge(WebKitWebView* view, app::CommandContext& commands, PageEvents& events);

}  // namespace zyq::shell
