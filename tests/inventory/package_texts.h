// Small package.json and plugin.manifest.json texts for the fixtures.
#pragma once

#include <string>
#include <string_view>

namespace zyq::test {

// {"name": NAME} with `members` (JSON members, without braces) after it.
inline std::string package_json(std::string_view name, std::string_view members = "") {
  std::string text = "{\"name\": \"" + std::string(name) + "\"";
  if (!members.empty()) text += ", " + std::string(members);
  return text + "}";
}

// A manifest with the given id and name and `members` after them.
inline std::string manifest_json(std::string_view id, std::string_view name, std::string_view members = "") {
  std::string text = "{\"id\": \"" + std::string(id) + "\", \"name\": \"" + std::string(name) + "\"";
  if (!members.empty()) text += ", " + std::string(members);
  return text + "}";
}

}  // namespace zyq::test
