#include "npm_profile/dependency_range.h"

#include <algorithm>
#include <cctype>

#include "model/semver.h"

namespace zyq::npm_profile {

bool is_plain_version_range(std::string_view entry) {
  if (entry.empty() || entry.find_first_of(":/#@\\") != std::string_view::npos) return false;
  if (std::string_view("0123456789^~<>=*xXv").find(entry.front()) == std::string_view::npos) return false;
  return std::ranges::all_of(entry, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(" .-+^~<>=|*").find(c) != std::string_view::npos;
  });
}

std::optional<std::string> raised_dependency_range(std::string_view entry, std::string_view new_version) {
  // npm refuses a range on anything but a semantic version.
  if (!parse_semver(new_version).has_value()) return std::nullopt;
  if (is_plain_version_range(entry)) return "^" + std::string(new_version);
  // A package installed under another name stays so: "npm:REAL@RANGE"
  // keeps its real name and takes the raised range.
  constexpr std::string_view kAlias = "npm:";
  if (!entry.starts_with(kAlias)) return std::nullopt;
  const std::string_view aliased = entry.substr(kAlias.size());
  const std::size_t at = aliased.rfind('@');
  if (at == std::string_view::npos || at == 0 || !is_plain_version_range(aliased.substr(at + 1))) return std::nullopt;
  return std::string(entry.substr(0, kAlias.size() + at + 1)) + "^" + std::string(new_version);
}

}  // namespace zyq::npm_profile
