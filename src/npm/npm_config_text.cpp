#include "npm/npm_config_text.h"

#include "text/unicode_text.h"

namespace zyq::npm {
namespace {

std::string_view unquoted(std::string_view value) {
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
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    settings.emplace_back(std::string(text::trim_white_space(line.substr(0, equals))),
                          std::string(unquoted(text::trim_white_space(line.substr(equals + 1)))));
  }
  return settings;
}

std::vector<std::string> npm_config_registries(std::string_view config_text) {
  std::vector<std::string> registries;
  for (auto& [key, value] : npm_config_settings(config_text)) {
    const bool scoped = key.starts_with('@') && key.ends_with(":registry");
    if ((key == "registry" || scoped) && !value.empty()) registries.push_back(std::move(value));
  }
  return registries;
}

}  // namespace zyq::npm
