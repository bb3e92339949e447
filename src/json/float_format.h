// Doubles as JSON text: the shortest digits that read back as the same value,
// in one fixed layout (a ".0" on whole numbers, an exponent from 1e16 up and
// below 1e-5).
#pragma once

#include <string>

namespace zyq::json {

// 1000.0, 0.001, 1e20, 1.5e-7, -0.0. Plain decimals while the decimal point
// falls within the first 16 digits (and up to four zeros after "0."),
// otherwise an exponent without "+" or leading zeros. A whole number keeps a
// ".0". Not-a-number and the infinities give "NaN", "inf" and "-inf"; JSON
// writers put null in their place.
void append_double(std::string& out, double value);
std::string format_double(double value);

}  // namespace zyq::json
