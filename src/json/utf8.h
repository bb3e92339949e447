// UTF-8 checks shared by the bytes reader and the file readers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zyq::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal broken-off start of a sequence, or
// byte that starts none, becomes one U+FFFD, so odd bytes are shown rather
// than dropped or refused.
std::string lossy_utf8(std::string_view bytes);

// A file's content taken as text. Fails with "stream did not contain valid
// UTF-8", which callers report as an input-output failure.
std::expected<std::string, std::string> utf8_file_text(std::string bytes);

}  // namespace zyq::json
