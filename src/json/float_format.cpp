/*
 * Formats a double by taking std::to_chars's shortest scientific digits and laying them out again,
 * either as a plain decimal or in exponent form. format_double wraps this to return a new string.
 */
#include "json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zyq::json {

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The sign is written before the zero test, so negative zero prints as -0.0.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }

  // The shortest round-trip digits and their exponent, from the scientific form
  // "d.ddde±xx".
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  char digits[20];
  int length = 0;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits[length++] = text[i];
  }
  // Example: 1500.0 gives "1.5e+03", so digits is 15, length 2, exponent 3, point 4 and trailing
  // 2, and the first branch writes 1500.0.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The value is 0.DIGITS times ten to the power `point`.
  int point = exponent + 1;
  int trailing = point - length;

  if (trailing >= 0 && point <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(trailing), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, point);
    out += '.';
    out.append(digits + point, length - point);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace zyq::json
