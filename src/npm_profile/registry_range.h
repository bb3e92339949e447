// How npm weighs a dependency against a package already on disk: the
// package's version as npm reads it, and the dependency's text as a version
// range of a registry, which npm takes as met by a package in place whose
// version lies in it. Any other dependency (a tag, a file, a folder, an
// address, a git repository, an alias) npm meets only by installing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/semver.h"

namespace zyq::npm_profile {

// JavaScript's largest safe integer. npm refuses a version number above
// it, and a range on a version whose number is that large, as a caret
// range is ("^N.0.0" ends below N+1).
inline constexpr std::uint64_t kLargestSafeInteger = 9'007'199'254'740'991;

// A package's version as npm reads it: three numbers (leading zeros and a
// leading "v" allowed, each below kLargestSafeInteger), then a pre-release
// after "-" and build metadata after "+", each of dot-separated identifiers
// of letters, digits and "-". None for anything else: npm reads "1.1.0-" as
// the pre-release "1.1.0--" and refuses "1.1.0+", so the version it names
// is not the one the folder says.
std::optional<Semver> npm_read_version(std::string_view version);

// One bound of a range on a version; build metadata never counts.
struct VersionBound {
  enum class Op { less, at_most, greater, at_least, equal };
  Op op = Op::equal;
  Semver version;
};

// A version range of a registry: versions that meet every bound of one of
// the sets. A pre-release meets a set only when one of its bounds names a
// pre-release of the same three numbers, unless the range is the bare "*"
// (or empty), which npm takes as met by any version.
struct RegistryRange {
  bool any_version = false;
  std::vector<std::vector<VersionBound>> sets;
};

// The range npm reads from a dependency's text, when it reads one: the
// bare "*", versions and partial versions ("1", "1.2.x"), comparisons ("<",
// "<=", ">", ">=", "="), tilde and caret ranges, "A - B", and their
// combinations by space and "||". Forms npm reads loosely (leading zeros,
// a pre-release without "-", an empty alternative, a text it partly
// ignores) are refused, as is every tag, file, folder, address, git
// repository and alias.
std::optional<RegistryRange> parse_registry_range(std::string_view text);

// Whether `version` lies in `range`, as npm decides it for a package that
// is already in place.
bool range_accepts(const RegistryRange& range, const Semver& version);

}  // namespace zyq::npm_profile
