// Shortening long outside texts (npm's error output) for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zyq::bundles {

// The text unchanged when it has at most `n` characters (Unicode scalar
// values of UTF-8), else its first `n` characters and "…".
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace zyq::bundles
