#include "shell/shell_app.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "diagnostics/log.h"
#include "json/json.h"
#include "text/utf8.h"
#include "platform/child_groups.h"
#include "platform/file_dialog.h"
#include "platform/instance_socket.h"
#include "platform/known_folders.h"
#include "platform/url_scheme.h"
#include "shell/app_context.h"
#include "shell/deep_link.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/page_events.h"
#include "shell/second_launch.h"

namespace zyq::shell {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kPanicStatus = 101;

// Everything the running program keeps; created once in run_app and never
// destroyed, since task threads may still use it when the process ends.
struct Shell {
  AppContext context;
  PageEvents events{post_to_main_thread};
  std::unique_ptr<platform::FileDialogs> dialogs = platform::make_native_file_dialogs();
  std::unique_ptr<app::Services> services;
  Automation automation = Automation::Off;
  GtkApplication* app = nullptr;
  MainWindow window;
  std::unique_ptr<GtkMainWindowFront> front;
  std::optional<platform::InstanceListener> listener;
};

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kPanicStatus);
}

// Builds the application context on a thread with an 8 MiB stack and waits
// for it; the main thread does nothing meanwhile.
AppContext build_context_on_own_thread(AssetTable assets) {
  struct Job {
    AssetTable assets;
    std::optional<AppContext> result;
  } job{assets, std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->result = build_app_context(work->assets);
        } catch (...) {
          work->result.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) stop("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) stop("the generated application context failed during its creation");
  return std::move(*job.result);
}

// --- the set-up step -------------------------------------------------------

void register_url_scheme_handler(const Shell& shell) {
  auto executable = platform::executable_path();
  if (!executable || executable->empty()) return;
  const std::string path = executable->string();
  auto applications = platform::user_applications_dir();
  std::expected<std::filesystem::path, std::string> registered = std::unexpected(std::string());
  if (applications) {
    registered = platform::register_url_scheme(*applications, shell.context.identifier, kUrlScheme, *executable);
  } else {
    registered = std::unexpected(applications.error());
  }
  if (!registered) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[deep-link] 注册 {} 协议 command 失败: {}", kUrlScheme, registered.error()));
  }
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Info,
      fmt::format("[deep-link] {}:// 协议已注册 -> {}", kUrlScheme, path));
}

// Links that the desktop hands over through the application's Open method
// arrive as the deep-link facility's list of URLs.
void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    urls.push_back(text::lossy_utf8(uri));
    g_free(uri);
  }
  const std::string payload = json::write_compact(urls);
  on_deep_link_url(shell->window.window != nullptr ? shell->front.get() : nullptr, shell->events, payload);
}

void setup(Shell& shell) {
  register_url_scheme_handler(shell);
  g_signal_connect(shell.app, "open", G_CALLBACK(on_open), &shell);
}

// --- the window and second launches -----------------------------------------

void open_main_window(Shell& shell) {
  if (shell.window.window != nullptr) return;
  shell.window =
      create_main_window(shell.app, shell.context, shell.services->context, shell.events, shell.automation);
  shell.front = std::make_unique<GtkMainWindowFront>(shell.window.window);
  g_object_add_weak_pointer(G_OBJECT(shell.window.window), reinterpret_cast<gpointer*>(&shell.window.window));
  setup(shell);
  // The loop is ready once the window and the set-up step are; the one
  // window never opens twice in a process.
  app::on_event_loop_ready(*shell.services);
}

void on_second_launch(Shell& shell, const std::vector<std::string>& arguments) {
  MainWindowFront* front = shell.window.window != nullptr ? shell.front.get() : nullptr;
  on_second_instance(front, shell.events, arguments);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // The first launch: a link among its arguments opens the window and
    // nothing more.
    open_main_window(*shell);
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  on_second_launch(*shell, arguments);
  return 0;
}

// Launches over the socket are read on a thread of their own: a peer that
// sends its message slowly must never hold up the window.
void start_instance_socket_reader(Shell& shell) {
  std::thread([&shell] {
    pthread_setname_np(pthread_self(), "instance-socket");
    for (;;) {
      pollfd waiting{shell.listener->fd(), POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0) {
        if (errno == EINTR) continue;
        diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
            fmt::format("[second-launch] the instance socket failed: {}", std::strerror(errno)));
        return;
      }
      auto launch = shell.listener->accept_launch();
      if (!launch) {
        diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
            fmt::format("[second-launch] {}", launch.error()));
        continue;
      }
      post_to_main_thread([&shell, arguments = std::move(launch->arguments)] { on_second_launch(shell, arguments); });
    }
  }).detach();
}

std::string working_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

enum class SocketRole { Primary, Forwarded };

// Without a session bus GApplication runs every launch as its own copy; a
// per-user socket keeps the program single all the same. Copies driven by
// WebDriver form a group of their own, so that a test never hands its
// launches to the user's real window.
SocketRole use_instance_socket(Shell& shell, const std::vector<std::string>& arguments) {
  const std::string name =
      shell.automation == Automation::On ? shell.context.identifier + "-automation" : shell.context.identifier;
  auto socket = platform::instance_socket_path(name);
  if (!socket) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[second-launch] {}", socket.error()));
    return SocketRole::Primary;
  }
  const platform::SecondLaunch launch{arguments, working_dir()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto forwarded = platform::forward_to_running_copy(*socket, launch);
    if (forwarded && *forwarded == platform::ForwardResult::Forwarded) return SocketRole::Forwarded;
    if (!forwarded) {
      diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
          fmt::format("[second-launch] {}", forwarded.error()));
    }
    auto listener = platform::InstanceListener::listen(*socket);
    if (listener) {
      shell.listener.emplace(std::move(*listener));
      start_instance_socket_reader(shell);
      return SocketRole::Primary;
    }
    // Another copy began listening between the two steps: hand over to it.
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[second-launch] {}", listener.error()));
  }
  return SocketRole::Primary;
}

bool take_flag(std::vector<char*>& arguments, std::string_view flag) {
  for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
    if (*it == flag) {
      arguments.erase(it);
      return true;
    }
  }
  return false;
}

[[noreturn]] void end_process(int status) {
  // Task threads may still run; ending here skips the static destructors
  // that they could otherwise race with. Children they wait for (npm and
  // whatever it started) end with us.
  platform::end_child_groups();
  diagnostics::flush_log();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void run_app(int argc, char** argv, AssetTable assets, const catalog::SignatureVerifier& verifier) {
  // 1. The environment the web process will start with, while this is the
  // only thread, and the logger.
  set_web_process_environment();
  diagnostics::init_logging();

  // 2. The application and its facilities: single instance (GApplication
  // over the session bus), file dialogs, deep links (the Open method).
  std::vector<char*> arguments(argv, argv + argc);
  const bool automation = argc > 0 && take_flag(arguments, "--automation");
  g_set_prgname("zyq-plugin-updater");

  // 3. and 4. The settings and the shared state, with the catalog's
  // addresses.
  auto* shell = new Shell{};
  auto services = app::start_services(shell->events, *shell->dialogs, post_to_main_thread);
  if (!services) stop("error while building ZYQ Plugin Updater: " + services.error());
  shell->services = std::move(*services);
  shell->services->catalog.setup.verifier = verifier;
  shell->automation = automation ? Automation::On : Automation::Off;
  // 5. The bridge reaches the dispatcher through the services' context; the
  // set-up step runs when the window has been created.

  // 6. The application context, on a thread of its own.
  shell->context = build_context_on_own_thread(assets);

  // 7. The application.
  GApplicationFlags flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                           G_APPLICATION_HANDLES_OPEN);
  if (automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  shell->app = gtk_application_new(shell->context.identifier.c_str(), flags);
  g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), shell);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
    stop(std::string("error while building ZYQ Plugin Updater: ") + (error ? error->message : "unknown error"));
  }
  const bool remote = g_application_get_is_remote(G_APPLICATION(shell->app));
  if (automation || (!remote && g_application_get_dbus_connection(G_APPLICATION(shell->app)) == nullptr)) {
    std::vector<std::string> texts(arguments.begin(), arguments.end());
    if (use_instance_socket(*shell, texts) == SocketRole::Forwarded) end_process(0);
  }

  // 8. The event loop, until the window is closed.
  end_process(g_application_run(G_APPLICATION(shell->app), static_cast<int>(arguments.size()), arguments.data()));
}

}  // namespace zyq::shell
