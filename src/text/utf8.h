// UTF-8: the strict check that file and body readers apply, and the repair
// that turns any bytes (names, tool output) into text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zyq::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// A file's content taken as text. Fails with "stream did not contain valid
// UTF-8", which callers report as an input-output failure.
std::expected<std::string, std::string> utf8_file_text(std::string bytes);

// The bytes as UTF-8 text; each maximal run of bytes that cannot start or
// continue a valid sequence becomes one U+FFFD, so a name with odd bytes is
// still shown rather than dropped.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zyq::text
