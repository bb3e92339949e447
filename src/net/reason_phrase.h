// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace zyq::net {

// "Not Found" for 404; empty for a code without a registered phrase.
std::string_view standard_reason_phrase(long status);

}  // namespace zyq::net
