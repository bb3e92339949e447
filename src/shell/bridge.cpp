#include "shell/bridge.h"

#include <fmt/format.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "diagnostics/log.h"
#include "json/writer.h"
#include "net/loggable_address.h"
#include "shell/app_context.h"
#include "shell/main_thread.h"
#include "shell/page_calls.h"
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

// Answers one call through WebKit. Every reply value is made in the bridge's
// own script context, which lives as long as the view: the context of the
// page's message belongs to WebKit, which lets go of it soon after the
// message, and keeping such a context for a late answer would keep its
// script engine alive and tear it down at an arbitrary moment.
class ScriptReply final : public CallAnswer {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() override {
    // Settled before: PageCalls delivers or discards every call it holds.
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void deliver(const std::string& envelope) override {
    // The envelope travels as JSON text: WebKit hands a reply object to the
    // page through a map that loses the order of its keys.
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    // Never hand NULL to return_value: WebKit crashes on it.
    if (value == nullptr) value = jsc_value_new_undefined(context_);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void discard() override {
    // No script value at all: the page that waited is gone.
    webkit_script_message_reply_return_error_message(reply_, "the page went away");
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Shared by the view and its waiting calls, which may outlive it.
struct BridgeState {
  WebKitWebView* view;
  app::CommandContext& commands;
  PageEvents& events;
  std::shared_ptr<PageCalls> calls;
  JSCContext* values;  // the context of every reply value
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* bridge = static_cast<BridgeState*>(data);
  ReplyFn answer = bridge->calls->open(std::make_unique<ScriptReply>(reply, bridge->values));

  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_page_origin_uri(uri)) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("refused a bridge call from {}", uri ? net::loggable_address(uri) : "(no page)"));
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
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
        fmt::format("event delivery failed: {}", error->message));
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
  auto* bridge = static_cast<BridgeState*>(data);
  if (event == WEBKIT_LOAD_STARTED) bridge->events.clear_subscriptions();
  // From here on the new document is shown: the old one's calls end with it.
  if (event == WEBKIT_LOAD_COMMITTED) bridge->calls->page_gone();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<BridgeState*>(data)->calls->page_gone();
}

}  // namespace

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
    reply(json::quoted_text(kAppVersion));
  } else if (name == "__listen" || name == "__unlisten") {
    reply(listen_operation(events, args, name == "__listen"));
  } else {
    app::dispatch_command(commands, app::CommandCall{std::move(name), std::move(args), std::move(reply)});
  }
}

void install_bridge(WebKitWebView* view, app::CommandContext& commands, PageEvents& events) {
  // Lives as long as the view; the calls it leaves waiting are settled when
  // it goes.
  auto* state = new BridgeState{view, commands, events, PageCalls::create(post_to_main_thread), jsc_context_new()};
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer data, GObject*) {
        auto* gone = static_cast<BridgeState*>(data);
        gone->events.set_delivery(nullptr);
        gone->calls->page_gone();
        g_object_unref(gone->values);
        delete gone;
      },
      state);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::zyq", G_CALLBACK(on_script_message), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);

  events.set_delivery([view](const std::string& name, const std::string& payload) { deliver_event(view, name, payload); });
}

}  // namespace zyq::shell
