// The Unicode rules that names and descriptions are compared by.
#pragma once

#include <string>
#include <string_view>

namespace zyq::text {

// Full Unicode lower-casing of UTF-8 text, the same in every locale
// ("ÄPFEL" becomes "äpfel", "İ" becomes "i̇").
std::string lower_case(std::string_view text);

// `text` without the Unicode white space (the White_Space property) at its ends.
std::string_view trim_white_space(std::string_view text);

// Whether `text` holds at least one character that is not Unicode white space.
bool has_visible_text(std::string_view text);

}  // namespace zyq::text
