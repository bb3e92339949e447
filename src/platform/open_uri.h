// Handing an address to the desktop's default application for its scheme.
#pragma once

#include <expected>
#include <string>

namespace zyq::platform {

// Starts the default handler of the address's scheme (GIO, from the
// handler's desktop entry and its argument list; no shell sees the
// address) and returns without waiting for it. The error is the desktop's
// own message, for example when no application handles the scheme.
std::expected<void, std::string> open_uri_in_default_app(const std::string& uri);

}  // namespace zyq::platform
