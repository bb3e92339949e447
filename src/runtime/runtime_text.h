// Text rules shared by the runtime's probes: names, tool output and paths
// come as bytes and are compared as Unicode text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zyq::runtime {

// The bytes as UTF-8 text (invalid sequences become U+FFFD), lower-cased by
// the full Unicode rules.
std::string lowered_text(std::string_view bytes);

// `text` without Unicode white space at either end.
std::string trimmed_text(std::string_view text);

// The parts of `text` between runs of ASCII white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// An operating-system error as the program shows it:
// "No such file or directory (os error 2)".
std::string os_error_text(std::error_code error);

// An optional unsigned decimal number, written the strict way: an optional
// "+", then digits only, at most `max`. Empty text, a lone sign, any other
// character and overflow give nothing.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace zyq::runtime
