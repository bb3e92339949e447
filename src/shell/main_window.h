// The window "main": a GTK window holding the web view of the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.h"
#include "app/command_context.h"
#include "shell/page_events.h"
#include "shell/second_launch.h"

namespace zyq::shell {

enum class Automation { Off, On };

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Sets how the web process that draws the page runs: with the CPU drawing
// it on one painting thread, and JavaScript interpreted, not compiled. The
// web process reads these from the environment when it starts; values the
// user set are kept. Call it before any other thread starts, since it changes
// the environment.
void set_web_process_environment();

// Creates the window from the context's window settings and loads the page
// from the embedded assets on zyq://localhost. The view never leaves that
// origin and opens no other window. With automation on, a WebDriver session
// may drive this view (test runs only).
MainWindow create_main_window(GtkApplication* application, const AppContext& context, app::CommandContext& commands,
                              PageEvents& events, Automation automation);

// The window seen by the second-launch handlers.
class GtkMainWindowFront final : public MainWindowFront {
 public:
  explicit GtkMainWindowFront(GtkWindow* window) : window_(window) {}
  void restore_and_focus() override;

 private:
  GtkWindow* window_;
};

}  // namespace zyq::shell
