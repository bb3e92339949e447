/*
 * Text helpers for byte input: lower-casing with an ASCII fast path, trimming and splitting, OS
 * error wording taken from UpdaterError::io, and a strict bounded decimal parser.
 */
#include "runtime/runtime_text.h"

#include <algorithm>

#include "model/updater_error.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

bool is_plain_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lowered_text(std::string_view bytes) {
  // Process names are nearly always ASCII, where lower-casing is one table.
  if (is_plain_ascii(bytes)) {
    std::string lowered(bytes);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
  }
  return text::lower_case(text::lossy_utf8(bytes));
}

std::string trimmed_text(std::string_view text) { return std::string(text::trim_white_space(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  // The blank characters are space and '\t' through '\r' (tab, line feed, vertical tab, form feed,
  // carriage return); other Unicode spaces do not separate parts here.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !blank(text[i])) ++i;
    // This guard skips the empty part a trailing blank run would leave, so "  a b " gives {"a",
    // "b"}.
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
  }
  return parts;
}

std::string os_error_text(std::error_code error) { return UpdaterError::io(error).payload; }

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  // Only one leading "+" is removed: a lone "+" becomes empty and is rejected, and "++1" fails on
  // its second "+".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is tested before multiplying. Example with max 255: value 25 and digit 6 give (255
    // - 6) / 10 = 24, and 25 > 24 rejects what would be 256.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace zyq::runtime
