#include "shell/main_window.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <string>

#include "diagnostics/log.h"
#include "net/loggable_address.h"
#include "shell/bridge.h"
#include "shell/page_origin.h"
#include "shell/window_icon.h"

namespace zyq::shell {

namespace {

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
             const std::string& mime_type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const bool is_text = mime_type.starts_with("text/") || mime_type == "image/svg+xml" ||
                       mime_type == "application/json";
  const std::string content_type = is_text ? mime_type + "; charset=utf-8" : mime_type;
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_page_origin_uri(uri)) {
    respond(request, 404, "Not Found", "not found", "text/plain");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(context->assets, path ? path : "");
  if (!served) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Error,
        fmt::format("{}", served.error()));
    // A response rather than an error: the page then sees a missing file,
    // not a failed load.
    respond(request, 404, "Not Found", served.error(), "text/plain");
    return;
  }
  respond(request, 200, "OK", std::move(served->body), served->mime_type);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_origin_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
            fmt::format("refused navigation to {}", uri ? net::loggable_address(uri) : "(none)"));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page needs no device, location or notification access.
  webkit_permission_request_deny(request);
  return TRUE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "zyq-plugin-updater");
  webkit_application_info_set_version(info, 1, 14, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), view);
}

WebKitWebContext* make_web_context(const AppContext& context, Automation automation) {
  WebKitWebContext* web_context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(), serve_page_request,
                                         const_cast<AppContext*>(&context), nullptr);
  if (automation == Automation::On) webkit_web_context_set_automation_allowed(web_context, TRUE);
  return web_context;
}

}  // namespace

void set_web_process_environment() {
  // The page is a small tool page. Drawing it through GL keeps texture and
  // glyph caches alive that cost the window tens of megabytes (more still
  // where GL itself runs in software), for no visible gain.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // One painting thread draws it in time; every further thread keeps its
  // own scratch memory, about a megabyte each.
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "1", FALSE);
  // Its script is small and mostly waits on the program: the interpreter
  // runs it fast enough, while the compiling tiers cost about 14 MiB of
  // code and compiled code, and compile work on other threads while the
  // window starts.
  g_setenv("JSC_useJIT", "false", FALSE);
}

MainWindow create_main_window(GtkApplication* application, const AppContext& context, app::CommandContext& commands,
                              PageEvents& events, Automation automation) {
  const WindowSettings& settings = context.window;
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = draw_window_icon(256)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitWebContext* web_context = make_web_context(context, automation);
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", web_settings,
                                            "is-controlled-by-automation", automation == Automation::On, nullptr));
  g_object_unref(web_settings);
  g_object_unref(web_context);  // the view keeps it

  // Until the page paints its first frame the view shows its own background;
  // the page's dark background (its default look) avoids a white flash.
  const GdkRGBA page_background{11 / 255.0, 15 / 255.0, 25 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &page_background);
  gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  if (automation == Automation::On)
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), view);

  install_bridge(view, commands, events);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  const std::string start = std::string(kPageOrigin) + "/" + settings.page;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  return MainWindow{GTK_WINDOW(window), view};
}

void GtkMainWindowFront::restore_and_focus() {
  gtk_window_deiconify(window_);
  // present() would also show a hidden window, which a launch must not do.
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
}

}  // namespace zyq::shell
