// HTTP status codes: which succeed, and how messages name them.
#pragma once

#include <string>
#include <string_view>

namespace zyq::net {

// "Not Found" for 404; empty for a code without a registered phrase.
std::string_view standard_reason_phrase(long status);

// Whether the status is a success (200 to 299).
bool is_success(long status);

// "404 Not Found": the code and its standard reason phrase, when it has one.
std::string status_text(long status);

}  // namespace zyq::net
