// Shortening texts by characters (Unicode scalar values of UTF-8), never
// inside one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zyq::text {

// The first `n` characters of the text, or the whole text when it has at
// most `n`.
std::string_view first_characters(std::string_view text, std::size_t n);

// The text unchanged when it has at most `n` characters, else its first `n`
// characters and "…": long outside texts (npm's error output) in messages.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace zyq::text
