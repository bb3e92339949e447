/*
 * Splits npm configuration text into trimmed key/value pairs and looks settings up either in that
 * text or in environment entries. npm_config_settings does the line splitting that the text
 * lookups build on, while variable names match npm_config_ with ASCII letter-case folding. Lookups
 * keep the last non-empty value, so later lines and later entries override earlier ones.
 */
#include "npm/npm_config_text.h"

#include "text/ascii_case.h"
#include "text/unicode_text.h"

namespace zyq::npm {
namespace {

constexpr std::string_view kConfigVariablePrefix = "npm_config_";

std::string_view unquoted(std::string_view value) {
  // Only a value wrapped in a pair of double quotes loses them; a lone quote or single quotes stay
  // as written.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> npm_config_settings(std::string_view config_text) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::string_view rest = config_text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Comments are recognised only at the start of a trimmed line; a ";" or "#" later in a line
    // stays part of the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    // A line without "=" is ignored and never read as a flag.
    if (equals == std::string_view::npos) continue;
    settings.emplace_back(std::string(text::trim_white_space(line.substr(0, equals))),
                          std::string(unquoted(text::trim_white_space(line.substr(equals + 1)))));
  }
  return settings;
}

std::optional<std::string> npm_config_value(std::string_view config_text, std::string_view key) {
  std::optional<std::string> found;
  for (auto& [name, value] : npm_config_settings(config_text)) {
    // An empty value does not clear an earlier one: "cache=/a" followed by "cache=" still returns
    // /a.
    if (name == key && !value.empty()) found = std::move(value);
  }
  return found;
}

bool sets_npm_config_variable(std::string_view entry, std::string_view key) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, equals);
  // The length check makes the split fall exactly after the prefix. For example,
  // NPM_CONFIG_CACHE=x sets key "cache", while npm_config_cachex does not.
  return name.size() == kConfigVariablePrefix.size() + key.size() &&
         text::ascii_iequals(name.substr(0, kConfigVariablePrefix.size()), kConfigVariablePrefix) &&
         text::ascii_iequals(name.substr(kConfigVariablePrefix.size()), key);
}

std::optional<std::string> npm_config_variable(const std::vector<std::string>& environment, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string& entry : environment) {
    if (!sets_npm_config_variable(entry, key)) continue;
    // find cannot miss here, because sets_npm_config_variable has already found the "=".
    std::string value = entry.substr(entry.find('=') + 1);
    if (!value.empty()) found = std::move(value);
  }
  return found;
}

std::vector<std::string> npm_config_registries(std::string_view config_text) {
  std::vector<std::string> registries;
  for (auto& [key, value] : npm_config_settings(config_text)) {
    // Duplicate registries are kept, in the order written.
    const bool scoped = key.starts_with('@') && key.ends_with(":registry");
    if ((key == "registry" || scoped) && !value.empty()) registries.push_back(std::move(value));
  }
  return registries;
}

}  // namespace zyq::npm
