/*
 * Reads single variables with getenv and the full environment through environ. Path values are
 * kept only when they are valid UTF-8 with some visible text.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

#include "text/unicode_text.h"
#include "text/utf8.h"

extern char** environ;

namespace zyq::platform {

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a null-terminated name, which a string_view need not have.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> process_environment_entries() {
  std::vector<std::string> entries;
  // Copies the entries up to environ's null terminator.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::filesystem::path> path_from_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // Example: "  " gives none, while " a " gives the path " a " unchanged.
  if (!zyq::text::is_valid_utf8(text) || !zyq::text::has_visible_text(text)) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace zyq::platform
