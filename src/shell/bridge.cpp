#include "shell/bridge.h"

#include <fmt/format.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <memory>
#include <optional>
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

// Runs `body` as a function in the page's main frame, with the named texts
// (UTF-8) as its arguments. No result is asked for, so WebKit makes no
// script value on this side for it; a page that went away meanwhile does not
// run it.
void call_page(WebKitWebView* view, const char* body,
               std::initializer_list<std::pair<const char*, const std::string*>> texts) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  for (const auto& [name, text] : texts) g_variant_dict_insert(&arguments, name, "s", text->c_str());
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

bool shows_page_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_page_origin_uri(uri);
}

// Answers one call by handing its envelope to the page's resolver.
class PageReply final : public CallAnswer {
 public:
  // The view outlives every waiting call: its end settles them (see
  // install_bridge).
  PageReply(WebKitWebView* view, CallTag tag) : view_(view), tag_(std::move(tag)) {}

  void deliver(const std::string& envelope) override {
    if (!shows_page_origin(view_)) return;
    static constexpr char kBody[] =
        "if (typeof window.__zyqReply === 'function') window.__zyqReply(id, generation, envelope);";
    call_page(view_, kBody, {{"id", &tag_.id}, {"generation", &tag_.generation}, {"envelope", &envelope}});
  }

  // Nothing waits on this side: the promise of the call went with its page.
  void discard() override {}

 private:
  WebKitWebView* view_;
  CallTag tag_;
};

// Shared by the view and its waiting calls, which may outlive it.
struct BridgeState {
  WebKitWebView* view;
  app::CommandContext& commands;
  PageEvents& events;
  std::shared_ptr<PageCalls> calls;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bridge = static_cast<BridgeState*>(data);
  if (!shows_page_origin(bridge->view)) {
    const char* uri = webkit_web_view_get_uri(bridge->view);
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("refused a bridge call from {}", uri ? net::loggable_address(uri) : "(no page)"));
    return;
  }
  // Read at once: the value belongs to WebKit and is not kept.
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  nlohmann::json message = parse_page_message(text ? text : "");
  g_free(text);

  std::optional<CallTag> tag = read_call_tag(message);
  if (!tag) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        "dropped a bridge message without a call id and generation");
    return;
  }
  handle_page_message(bridge->commands, bridge->events, std::move(message),
                      bridge->calls->open(std::make_unique<PageReply>(bridge->view, std::move(*tag))));
}

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload) {
  if (!shows_page_origin(view)) return;
  static constexpr char kBody[] =
      "if (typeof window.__zyqEmit === 'function') window.__zyqEmit(name, payload);";
  call_page(view, kBody, {{"name", &name}, {"payload", &payload}});
}

// The page that made the waiting calls and the subscriptions is gone.
void page_gone(BridgeState& bridge) {
  bridge.events.clear_subscriptions();
  bridge.calls->page_gone();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Until the new document is committed the old one is still shown and may
  // still call; from here on it is gone.
  if (event == WEBKIT_LOAD_COMMITTED) page_gone(*static_cast<BridgeState*>(data));
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  page_gone(*static_cast<BridgeState*>(data));
}

}  // namespace

nlohmann::json parse_page_message(std::string_view message_json) {
  return nlohmann::json::parse(message_json, nullptr, false);
}

std::optional<CallTag> read_call_tag(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  const auto generation = message.find("generation");
  if (id == message.end() || !id->is_string() || generation == message.end() || !generation->is_string())
    return std::nullopt;
  return CallTag{id->get<std::string>(), generation->get<std::string>()};
}

void handle_page_message(app::CommandContext& commands, PageEvents& events, nlohmann::json message,
                         ReplyFn reply) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(std::unexpected(std::string("malformed bridge message: expected {cmd, args}")));
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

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
  auto* state = new BridgeState{view, commands, events, PageCalls::create(post_to_main_thread)};
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer data, GObject*) {
        auto* gone = static_cast<BridgeState*>(data);
        gone->events.set_delivery(nullptr);
        gone->calls->page_gone();
        delete gone;
      },
      state);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), state);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);

  events.set_delivery([view](const std::string& name, const std::string& payload) { deliver_event(view, name, payload); });
}

}  // namespace zyq::shell
