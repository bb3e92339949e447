#include "shell/bridge.h"

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <memory>
#include <utility>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/json_text.h"
#include "net/loggable_address.h"
#include "shell/app_context.h"
#include "shell/page_origin.h"

namespace zyq::shell {
namespace {

struct ListenArgs {
  std::string event;
};

}  // namespace
}  // namespace zyq::shell

template <>
struct zyq::json::Record<zyq::shell::ListenArgs> {
  using S = zyq::shell::ListenArgs;
  static constexpr auto fields = std::make_tuple(required("event", &S::event));
};

namespace zyq::shell {

namespace {

using app::CommandReply;
using app::ReplyFn;

constexpr char kHandlerName[] = "zyq";

CommandReply listen_operation(PageEvents& events, const nlohmann::json& args, bool subscribe) {
  auto read = app::read_command_args<ListenArgs>(subscribe ? "__listen" : "__unlisten", args);
  if (!read) return std::unexpected(read.error());
  if (subscribe) events.subscribe(read->event);
  else events.unsubscribe(read->event);
  return "null";
}

// Holds the page's pending promise. A reply that is dropped unanswered still
// settles the promise, so the page never waits forever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply_ != nullptr) answer(std::unexpected(std::string("no reply")));
    g_object_unref(context_);
  }

  void answer(const CommandReply& result) {
    if (reply_ == nullptr) return;
    // The envelope travels as JSON text: WebKit hands a reply object to the
    // page through a map that loses the order of its keys.
    const std::string envelope = reply_envelope(result);
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    // Never hand NULL to return_value: WebKit crashes on it.
    if (value == nullptr) value = jsc_value_new_undefined(context_);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct BridgeState {
  WebKitWebView* view;
  app::CommandContext& commands;
  PageEvents& events;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* bridge = static_cast<BridgeState*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  ReplyFn answer = [pending](CommandReply result) { pending->answer(result); };

  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_page_origin_uri(uri)) {
    spdlog::warn("refused a bridge call from {}", uri ? net::loggable_address(uri) : "(no page)");
    answer(std::unexpected(std::string("calls are accepted only from the page's own origin")));
    return TRUE;
  }
  char* text = jsc_value_to_json(message, 0);
  handle_page_message(bridge->commands, bridge->events, text ? text : "", std::move(answer));
  g_free(text);
  return TRUE;
}

void on_emitted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    spdlog::debug("event delivery failed: {}", error->message);
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
}

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload) {
  // Name and payload travel as arguments, never spliced into script text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  static constexpr char kBody[] =
      "if (typeof window.__zyqEmit === 'function') window.__zyqEmit(name, payload);";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, on_emitted, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<BridgeState*>(data)->events.clear_subscriptions();
}

}  // namespace

std::string reply_envelope(const CommandReply& reply) {
  if (reply) return "{\"ok\":true,\"value\":" + *reply + "}";
  return "{\"ok\":false,\"error\":" + app::json_string(reply.error()) + "}";
}

void handle_page_message(app::CommandContext& commands, PageEvents& events, std::string_view message_json,
                         ReplyFn reply) {
  nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(std::unexpected(std::string("malformed bridge message: expected {cmd, args}")));
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();

  if (name == "__app_version") {
    reply(app::json_string(kAppVersion));
  } else if (name == "__listen" || name == "__unlisten") {
    reply(listen_operation(events, args, name == "__listen"));
  } else {
    app::dispatch_command(commands, app::CommandCall{std::move(name), std::move(args), std::move(reply)});
  }
}

void install_bridge(WebKitWebView* view, app::CommandContext& commands, PageEvents& events) {
  auto* state = new BridgeState{view, commands, events};  // lives as long as the view
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer data, GObject*) {
        auto* gone = static_cast<BridgeState*>(data);
        gone->events.set_delivery(nullptr);
        delete gone;
      },
      state);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::zyq", G_CALLBACK(on_script_message), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);

  events.set_delivery([view](const std::string& name, const std::string& payload) { deliver_event(view, name, payload); });
}

}  // namespace zyq::shell
