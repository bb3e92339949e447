// Rules on how an address text begins, for addresses that are handed on as
// they are written (to the desktop, to npm) or compared with one we made.
#pragma once

#include <string_view>

namespace zyq::net {

// Whether `text` begins with "http://" or "https://", exactly so and in
// lower case. "http://" alone passes: what follows is the receiver's to read.
bool starts_with_http_scheme(std::string_view text);

// Whether `address` is `base` itself or lies under it: it begins with
// `base` and goes on, if at all, with a path, a query or a fragment. So
// "http://127.0.0.1:30810/" is not under "http://127.0.0.1:3081".
bool is_under_address(std::string_view address, std::string_view base);

}  // namespace zyq::net
