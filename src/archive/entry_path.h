// The path rules for archive entries. Entry names come from other systems,
// so both "/" and "\" separate components and a drive ("C:") or network
// ("\\server\share") prefix is recognised on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::archive {

struct PathComponent {
  enum class Kind { Prefix, Root, Current, Parent, Normal };
  Kind kind = Kind::Normal;
  std::string text;
  bool operator==(const PathComponent&) const = default;
};

// The components in order. Empty components vanish, and "." counts only as
// the first component; elsewhere it is dropped.
std::vector<PathComponent> split_entry_path(std::string_view path);

// Drops the first component when there are two or more: the wrapping folder
// that npm tarballs ("package/") and release archives put around their files.
std::vector<PathComponent> strip_leading_component(std::vector<PathComponent> components);

// The normal names of a path made only of normal names and "."; nothing
// when any component is a prefix, a root or "..".
std::optional<std::vector<std::string>> sanitize_entry_path(const std::vector<PathComponent>& components);

// The ZIP reader's own enclosure test, which runs before the rules above: a
// name holding NUL, starting with a root or prefix, or climbing above its
// start fails it.
bool zip_name_is_enclosed(std::string_view name);

// The components joined with "/", for messages and tests.
std::string join_components(const std::vector<PathComponent>& components);
std::string join_names(const std::vector<std::string>& names);

}  // namespace zyq::archive
