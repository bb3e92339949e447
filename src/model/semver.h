// Semantic versions: the strict MAJOR.MINOR.PATCH[-PRE][+BUILD] form and its order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq {

struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-" and after "+", without the sign;
  // empty when the version has none.
  std::string pre;
  std::string build;

  // Same text, field by field. Two versions can rank equal without being
  // equal ("1.0.0+01" and "1.0.0+1"), hence the weak ordering below.
  friend bool operator==(const Semver&, const Semver&) = default;
  friend std::weak_ordering operator<=>(const Semver& a, const Semver& b);
};

// Parses the whole text strictly: no leading "v", no surrounding white space,
// no leading zeros in the three numbers or in numeric pre-release identifiers.
// Callers that accept a "v" or blanks remove them first. A failure is the
// Version error carrying the parser's message.
Result<Semver> parse_semver(std::string_view text);

// The order: major, minor, patch as numbers; then the pre-release by the
// SemVer 2.0.0 precedence (a pre-release ranks below its release); then the
// build metadata as a last key, where none ranks below any, identifiers are
// compared in turn (numeric by value and below alphanumeric ones,
// alphanumeric by bytes) and the shorter list ranks lower.
std::weak_ordering compare_semver(const Semver& a, const Semver& b);

}  // namespace zyq
