#include "platform/file_manager.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zyq::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Everything this request asks of the session bus (connecting, and the bus
// daemon's own answers) must fit in this time: a wedged bus must not hold the
// window's thread.
constexpr auto kBusDeadline = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 1));
}

GVariantPtr call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type,
                            Clock::time_point deadline) {
  return GVariantPtr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, parameters,
                                                 G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                 milliseconds_left(deadline), nullptr, nullptr));
}

// A file manager is reachable when one runs now or the bus can start one.
bool file_manager_reachable(GDBusConnection* bus, Clock::time_point deadline) {
  if (auto owned = call_bus_daemon(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)", deadline)) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
  }
  auto activatable = call_bus_daemon(bus, "ListActivatableNames", nullptr, "(as)", deadline);
  if (!activatable) return false;
  GVariantPtr names(g_variant_get_child_value(activatable.get(), 0));
  gsize count = 0;
  const char** list = g_variant_get_strv(names.get(), &count);
  bool found = false;
  for (gsize i = 0; i < count && !found; ++i) found = g_strcmp0(list[i], kFileManagerName) == 0;
  g_free(list);
  return found;
}

enum class BusState { Connected, Absent, NotAnswering };

struct SessionBus {
  BusState state = BusState::Absent;
  GObjectPtr<GDBusConnection> connection;
};

GSource* attach_timer(GMainContext* context, Clock::time_point when, GSourceFunc fire, gpointer data) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds_left(when)));
  g_source_set_callback(timer, fire, data, nullptr);
  g_source_attach(timer, context);
  return timer;
}

// A connection of our own rather than the shared one: it lives only for this
// request, and the bus going away later cannot end the program. Connecting
// includes the bus's greeting, which a wedged bus never sends: it runs on a
// context of this thread's own and is called off at the deadline.
SessionBus open_session_bus(Clock::time_point deadline) {
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return {};
  struct Attempt {
    bool done = false;
    GDBusConnection* connection = nullptr;
  };
  auto* attempt = new Attempt;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(
      address.get(), flags, nullptr, cancel.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Attempt*>(data);
        state->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        state->done = true;
      },
      attempt);
  // At the deadline the attempt is cancelled, which usually ends it at once;
  // a little later it is given up, as one step of connecting cannot be
  // cancelled.
  const auto give_up = deadline + std::chrono::milliseconds(250);
  GSource* cancel_timer = attach_timer(
      context, deadline,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancel.get());
  GSource* give_up_timer = attach_timer(context, give_up, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
  while (!attempt->done && Clock::now() < give_up) g_main_context_iteration(context, TRUE);
  const bool timed_out = g_cancellable_is_cancelled(cancel.get());
  for (GSource* timer : {cancel_timer, give_up_timer}) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  SessionBus bus;
  if (!attempt->done) {
    // Its answer, should it ever come, goes to the context nobody runs any
    // more; the small record stays for it.
    bus.state = BusState::NotAnswering;
    return bus;
  }
  bus.connection.reset(attempt->connection);
  delete attempt;
  if (bus.connection) bus.state = BusState::Connected;
  else if (timed_out) bus.state = BusState::NotAnswering;
  return bus;
}

enum class Asked { Sent, NoFileManager, BusNotAnswering };

// Sends ShowItems without waiting for the answer: starting a file manager
// can take seconds, and the caller runs on the window's thread.
Asked ask_file_manager(GFile* file) {
  const auto deadline = Clock::now() + kBusDeadline;
  auto bus = open_session_bus(deadline);
  if (bus.state == BusState::NotAnswering) return Asked::BusNotAnswering;
  if (bus.state == BusState::Absent) return Asked::NoFileManager;
  GDBusConnection* connection = bus.connection.get();
  if (!file_manager_reachable(connection, deadline)) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    return Clock::now() >= deadline ? Asked::BusNotAnswering : Asked::NoFileManager;
  }
  GCharPtr uri(g_file_get_uri(file));
  const char* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(connection, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  const bool sent = g_dbus_connection_flush_sync(connection, nullptr, nullptr) != FALSE;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  return sent ? Asked::Sent : Asked::NoFileManager;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  switch (ask_file_manager(file.get())) {
    case Asked::Sent:
      return {};
    case Asked::BusNotAnswering:
      // Starting the default handler goes through the same bus.
      return std::unexpected(std::string("the session bus did not answer in time"));
    case Asked::NoFileManager:
      break;
  }

  // GIO starts the handler from its desktop entry's argument list; no shell
  // ever sees the path.
  GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
  GCharPtr folder_uri(g_file_get_uri(parent ? parent.get() : file.get()));
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string(error ? error->message : "no application opens folders"));
  }
  return {};
}

}  // namespace zyq::platform
