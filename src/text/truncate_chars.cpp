/*
 * Cuts UTF-8 text after a count of characters, found by counting bytes that are not continuation
 * bytes, and marks any cut with "…".
 */
#include "text/truncate_chars.h"

namespace zyq::text {
namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    // Byte i starts character n+1: with n=2, "héllo" gives "hé", three bytes.
    if (characters == n) return text.substr(0, i);
    ++characters;
  }
  return text;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  const std::string_view kept = first_characters(text, n);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "…";
}

}  // namespace zyq::text
