// The baseline of the first-paint benchmark: a bare WebKitGTK window showing
// a small page, with nothing else at start. Takes --automation like the
// program, so that WebKitWebDriver can drive both the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kPage[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body><h1>bare WebKitGTK page</h1><p>first paint baseline</p></body></html>";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  gtk_init(nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "zyq-bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
