/*
 * Splits archive entry names into typed components, taking both "/" and "\" as separators and
 * recognising drive and network prefixes. sanitize_entry_path keeps only normal names.
 * zip_name_is_enclosed tracks depth and accepts ".." as long as the path never climbs above its
 * start. The join helpers turn components or names back into "/"-joined text.
 */
#include "archive/entry_path.h"

namespace zyq::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a leading prefix: "C:", or "\\server\share" (and the
// "\\?\" and "\\.\" device forms, whose first name is their marker).
std::size_t prefix_length(std::string_view path) {
  // Checked first, so "C:foo" yields the prefix "C:" with no root and the relative rest "foo".
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t at = 2;
    // Reads two names after the leading pair. For "\\server\share\x" it consumes the separator
    // after "server" and stops at the one after "share", returning 14. That remaining separator
    // then becomes the root.
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (names == 0 && at < path.size()) ++at;
    }
    return at;
  }
  return 0;
}

}  // namespace

std::vector<PathComponent> split_entry_path(std::string_view path) {
  using Kind = PathComponent::Kind;
  std::vector<PathComponent> components;
  const std::size_t prefix = prefix_length(path);
  if (prefix > 0) {
    components.push_back({Kind::Prefix, std::string(path.substr(0, prefix))});
    path.remove_prefix(prefix);
  }
  // A drive prefix is exactly two long, so only a share or device prefix reaches the else branch.
  if (!path.empty() && is_separator(path.front())) {
    components.push_back({Kind::Root, std::string(1, path.front())});
  } else if (prefix > 2) {
    // A network share is always rooted.
    components.push_back({Kind::Root, "\\"});
  }
  // first is true only when no prefix or root was emitted. So "./a" keeps its leading "." but
  // "/./a" drops it.
  bool first = components.empty();
  std::size_t at = 0;
  // Runs up to at == size inclusive, so a trailing name is still read. Empty names from doubled or
  // trailing separators are skipped, so "a//b/" gives a and b.
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(at, end - at);
    if (name == ".") {
      if (first) components.push_back({Kind::Current, "."});
    } else if (name == "..") {
      components.push_back({Kind::Parent, ".."});
    } else if (!name.empty()) {
      components.push_back({Kind::Normal, std::string(name)});
    }
    if (!name.empty()) first = false;
    at = end + 1;
  }
  return components;
}

std::vector<PathComponent> strip_leading_component(std::vector<PathComponent> components) {
  // For "package/lib/a.js" the result is lib and a.js; a one-component path is returned unchanged.
  if (components.size() >= 2) components.erase(components.begin());
  return components;
}

std::optional<std::vector<std::string>> sanitize_entry_path(const std::vector<PathComponent>& components) {
  std::vector<std::string> names;
  for (const PathComponent& component : components) {
    switch (component.kind) {
      case PathComponent::Kind::Normal: names.push_back(component.text); break;
      case PathComponent::Kind::Current: break;
      case PathComponent::Kind::Prefix:
      case PathComponent::Kind::Root:
      // Any prefix, root or parent rejects the whole path, not just that component.
      case PathComponent::Kind::Parent: return std::nullopt;
    }
  }
  return names;
}

bool zip_name_is_enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  // depth counts the normal names entered. "a/../b" never goes below 0 and passes; "a/../../b"
  // reaches -1 at the second ".." and fails.
  long depth = 0;
  for (const PathComponent& component : split_entry_path(name)) {
    switch (component.kind) {
      case PathComponent::Kind::Prefix:
      case PathComponent::Kind::Root: return false;
      case PathComponent::Kind::Parent:
        if (--depth < 0) return false;
        break;
      case PathComponent::Kind::Normal: ++depth; break;
      case PathComponent::Kind::Current: break;
    }
  }
  return true;
}

std::string join_components(const std::vector<PathComponent>& components) {
  std::string text;
  for (const PathComponent& component : components) {
    // A root adds only "/", so Root, a, b joins to "/a/b", and Prefix "C:", Root, a joins to
    // "C:/a".
    if (component.kind == PathComponent::Kind::Root) {
      text += '/';
      continue;
    }
    if (!text.empty() && text.back() != '/') text += '/';
    text += component.text;
  }
  return text;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += '/';
    text += name;
  }
  return text;
}

}  // namespace zyq::archive
