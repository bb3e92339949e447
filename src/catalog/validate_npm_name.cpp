/*
 * Checks the trimmed text of an npm name. It must not be empty, must hold no '#', backslash or
 * space, and may use only lowercase letters, digits and -._@/. It has either no slash or the form
 * "@scope/name" with exactly one. clear_invalid_npm_name drops names that fail.
 */
#include "catalog/validate_npm_name.h"

#include <algorithm>

#include "catalog/unicode_text.h"

namespace zyq::catalog {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '@' ||
         c == '/';
}

}  // namespace

bool validate_npm_name(std::string_view name) {
  const std::string_view t = trim_white_space(name);
  if (t.empty()) return false;
  if (t.find_first_of("#\\ ") != std::string_view::npos) return false;

  const auto slashes = std::ranges::count(t, '/');
  if (!t.starts_with('@')) {
    if (slashes != 0) return false;
  } else {
    if (slashes != 1) return false;
    // Example: "@a/b" has its slash at 2 and passes, while "@/b" (slash at 1) and "@a/" fail.
    const auto slash = t.find('/');
    // "@" and at least one character of scope before the slash, a name after it.
    if (slash < 2 || slash + 1 == t.size()) return false;
  }
  return std::ranges::all_of(t, is_name_character);
}

std::vector<CatalogEntry> clear_invalid_npm_name(std::vector<CatalogEntry> entries) {
  for (CatalogEntry& entry : entries) {
    // A name that passes is kept as given, with any surrounding white space still in it.
    if (entry.npm && !validate_npm_name(*entry.npm)) entry.npm.reset();
  }
  return entries;
}

}  // namespace zyq::catalog
