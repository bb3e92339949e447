#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace zyq::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// The bus daemon answers its own questions at once; this only guards against
// a wedged daemon blocking the window's thread.
constexpr int kBusQueryTimeoutMs = 2000;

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

GVariantPtr call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  return GVariantPtr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, parameters,
                                                 G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                 kBusQueryTimeoutMs, nullptr, nullptr));
}

// A file manager is reachable when one runs now or the bus can start one.
bool file_manager_reachable(GDBusConnection* bus) {
  if (auto owned = call_bus_daemon(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
  }
  auto activatable = call_bus_daemon(bus, "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return false;
  GVariantPtr names(g_variant_get_child_value(activatable.get(), 0));
  gsize count = 0;
  const char** list = g_variant_get_strv(names.get(), &count);
  bool found = false;
  for (gsize i = 0; i < count && !found; ++i) found = g_strcmp0(list[i], kFileManagerName) == 0;
  g_free(list);
  return found;
}

// A connection of our own rather than the shared one: it lives only for this
// request, and the bus going away later cannot end the program.
GObjectPtr<GDBusConnection> open_session_bus() {
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GObjectPtr<GDBusConnection>(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, nullptr));
}

// Sends ShowItems without waiting for the answer: starting a file manager
// can take seconds, and the caller runs on the window's thread.
bool ask_file_manager(GFile* file) {
  auto bus = open_session_bus();
  if (!bus || !file_manager_reachable(bus.get())) return false;
  GCharPtr uri(g_file_get_uri(file));
  const char* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  const bool sent = g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr) != FALSE;
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return sent;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  if (ask_file_manager(file.get())) return {};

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
