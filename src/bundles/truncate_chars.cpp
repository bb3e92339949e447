/*
 * Shortens UTF-8 text to a count of characters.
 */
#include "bundles/truncate_chars.h"

namespace zyq::bundles {
namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    // "héllo" with n 2 stops at the first 'l', byte 3, giving "hé…"; n 0 gives only "…" for any
    // non-empty text.
    if (characters == n) return std::string(text.substr(0, i)) + "…";
    ++characters;
  }
  return std::string(text);
}

}  // namespace zyq::bundles
