// Comparing names that their formats define as case-insensitive in ASCII
// only (HTTP header names, environment settings), where Unicode case rules
// would match names the format keeps apart.
#pragma once

#include <algorithm>
#include <string_view>

namespace zyq::text {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace zyq::text
