// The page's way into native code, in a WebKitGTK web view.
//
// Protocol (page side in web/src/api/bridge.js):
// - The page calls window.webkit.messageHandlers.zyq.postMessage({cmd, args})
//   and receives a Promise of the JSON TEXT of an envelope {"ok":true,
//   "value":...} or {"ok":false,"error":"text"}, which it parses with
//   JSON.parse; its invoke() rejects with the plain error text. Text, not an
//   object, because WebKit passes reply objects through a map that reorders
//   their keys, and records and maps must keep their order.
// - `cmd` is a command of the command table (args is an object of
//   camel-case keys) or one of the shell's own three operations:
//   "__app_version" (the program's version), "__listen" {event} and
//   "__unlisten" {event}. Any other name is answered "Command {} not found".
// - Events: for every event the page listens to, the shell calls
//   window.__zyqEmit(name, payloadJsonText); the page parses the text.
//   Subscriptions end when the page loads again.
// - Only the page on zyq://localhost may call; the window never shows any
//   other origin.
// - A call is answered once, on the main thread, and only while the page
//   that made it is still shown (see page_calls.h).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/command_context.h"
#include "app/command_reply.h"
#include "shell/page_events.h"
#include "shell/reply_envelope.h"

namespace zyq::shell {

// Handles one message of the page: the shell's own operations here, every
// other name through the dispatcher. Answers through `reply` exactly once.
void handle_page_message(app::CommandContext& commands, PageEvents& events, std::string_view message_json,
                         app::ReplyFn reply);

// Registers the "zyq" message handler on the view's content manager and
// makes `events` deliver into the view. The view must outlive the program's
// main loop.
void install_bridge(WebKitWebView* view, app::CommandContext& commands, PageEvents& events);

}  // namespace zyq::shell
