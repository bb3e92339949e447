/*
 * Asks GIO to launch the default handler for the address, returning GIO's message, or fixed text
 * when it gives none.
 */
#include <gio/gio.h>

#include "platform/open_uri.h"

namespace zyq::platform {

std::expected<void, std::string> open_uri_in_default_app(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "no application handles the address";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

}  // namespace zyq::platform
