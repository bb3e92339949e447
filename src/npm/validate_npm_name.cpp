#include "npm/validate_npm_name.h"

#include <algorithm>
#include <array>

#include "text/ascii_case.h"
#include "text/unicode_text.h"

namespace zyq::npm {
namespace {

// npm refuses longer names, scope included.
constexpr std::size_t kMaxNameLength = 214;

// What a package name may hold and still pass through a URL unencoded: lower
// case ASCII letters, digits, "-", "." and "_". The other characters a URL
// keeps as they are ("~", "'", "!", "(", ")", "*") npm no longer accepts in
// new names.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// One part of a name: the whole of a plain name, or the scope or the name of
// a scoped one. A part that begins with "." or "_" could read as a path
// ("..") or a hidden or private name to npm and to every folder it lands in.
bool is_valid_part(std::string_view part) {
  if (part.empty() || part.front() == '.' || part.front() == '_') return false;
  return std::ranges::all_of(part, is_name_character);
}

// Names of old packages, still installed from their registries.
bool is_recorded_name_character(char c) {
  return is_name_character(c) || (c >= 'A' && c <= 'Z') || c == '~';
}

bool is_recorded_part(std::string_view part) {
  if (part.empty() || part.front() == '.') return false;
  return std::ranges::all_of(part, is_recorded_name_character);
}

// A plain name, or "@scope/name", whose parts pass `part_rule`.
template <typename PartRule>
bool has_name_shape(std::string_view name, PartRule part_rule) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (!name.starts_with('@')) return part_rule(name);
  const std::string_view scoped = name.substr(1);
  const auto slash = scoped.find('/');
  if (slash == std::string_view::npos) return false;
  return part_rule(scoped.substr(0, slash)) && part_rule(scoped.substr(slash + 1));
}

// Names npm keeps for itself.
constexpr std::array<std::string_view, 2> kReservedNames = {"node_modules", "favicon.ico"};

}  // namespace

bool validate_npm_name(std::string_view name) {
  const std::string_view t = text::trim_white_space(name);
  if (std::ranges::find(kReservedNames, t) != kReservedNames.end()) return false;
  return has_name_shape(t, is_valid_part);
}

bool is_recorded_npm_name(std::string_view name) { return has_name_shape(name, is_recorded_part); }

bool npm_accepts_installed_name(std::string_view name) {
  if (!is_recorded_npm_name(name) || name.starts_with('_') || name.starts_with('-')) return false;
  return std::ranges::none_of(kReservedNames,
                              [&](std::string_view reserved) { return text::ascii_iequals(name, reserved); });
}

std::string_view unscoped_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::vector<CatalogEntry> clear_invalid_npm_name(std::vector<CatalogEntry> entries) {
  for (CatalogEntry& entry : entries) {
    if (entry.npm && !validate_npm_name(*entry.npm)) entry.npm.reset();
  }
  return entries;
}

}  // namespace zyq::npm
