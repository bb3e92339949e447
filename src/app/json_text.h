// Small helpers for replies written as JSON text.
#pragma once

#include <string>
#include <string_view>

namespace zyq::app {

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace zyq::app
