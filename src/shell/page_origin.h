// The page's own origin, the only one the window shows and answers.
#pragma once

#include <string_view>

namespace zyq::shell {

inline constexpr std::string_view kPageScheme = "zyq";
inline constexpr std::string_view kPageOrigin = "zyq://localhost";

// True for zyq://localhost itself and every path under it; false for other
// hosts, ports, user parts and schemes.
bool is_page_origin_uri(std::string_view uri);

// What the page may load and run: its own files only, no inline script, no
// eval. Inline styles stay allowed for the view framework's style bindings.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
    "form-action 'none'";

}  // namespace zyq::shell
