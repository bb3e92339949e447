/*
 * Parses and orders semantic versions. parse_semver moves a Cursor through the text from left to
 * right: read_number and expect_dot take the three numbers, read_identifiers takes an optional
 * pre-release after "-" and optional build metadata after "+", and any byte left over fails. Each
 * helper returns its failure as a Version error whose wording names what was being read, and
 * describe shows the character it stopped on. compare_semver ranks the numbers, then the
 * pre-release, then the build, and compare_identifier_lists does the work for both identifier
 * sections.
 */
#include "model/semver.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace zyq {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifier characters are ASCII letters, digits and '-'. The '.' and '+' separators are handled
// by read_identifiers.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// This is true for an empty view too, so an empty segment would count as numeric.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// Printable ASCII is quoted, as in 'v'. Control bytes and bytes from 0x7f up are shown as two hex
// digits, so a tab becomes "byte 0x09" and the message stays printable.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
  }
  return std::string("'") + c + "'";
}

// A cursor over the text; each step consumes what it recognised.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  // There is no bounds check here: every call in this file comes after an at_end test.
  char peek() const { return text[pos]; }
};

// Takes the longest run of digits. No digits is an error that names either the end of input or the
// character met. "0" is allowed but "00" and "01" are not. The value is built one digit at a time
// with an overflow test before each step.
Result<std::uint64_t> read_number(Cursor& cursor, std::string_view what) {
  const std::size_t start = cursor.pos;
  while (!cursor.at_end() && is_digit(cursor.peek())) {
    ++cursor.pos;
  }
  const std::string_view digits = cursor.text.substr(start, cursor.pos - start);
  if (digits.empty()) {
    if (cursor.at_end()) {
      return std::unexpected(UpdaterError::version("unexpected end of input while parsing " + std::string(what)));
    }
    return std::unexpected(UpdaterError::version("unexpected character " + describe(cursor.peek()) +
                                                 " while parsing " + std::string(what)));
  }
  if (digits.size() > 1 && digits.front() == '0') {
    return std::unexpected(UpdaterError::version("invalid leading zero in " + std::string(what)));
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (max - digit) / 10. With value
    // 1844674407370955161, a last digit 5 passes and gives the maximum, while 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(UpdaterError::version("value of " + std::string(what) + " exceeds 18446744073709551615"));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Requires a '.' right after a number, so "1.2" stops here with "unexpected end of input after
// minor version number".
Result<void> expect_dot(Cursor& cursor, std::string_view after) {
  if (cursor.at_end()) {
    return std::unexpected(UpdaterError::version("unexpected end of input after " + std::string(after)));
  }
  if (cursor.peek() != '.') {
    return std::unexpected(UpdaterError::version("unexpected character " + describe(cursor.peek()) + " after " +
                                                 std::string(after)));
  }
  ++cursor.pos;
  return {};
}

// Chooses the error wording, whether leading zeros are refused, and whether '+' ends the list.
enum class Section { PreRelease, Build };

// Reads dot-separated identifiers up to the end (or, for a pre-release, up to
// the "+" of the build metadata) and returns them as one text. Numeric pre-release identifiers may not have leading zeros;
// build identifiers may.
Result<std::string> read_identifiers(Cursor& cursor, Section section) {
  const std::string what = section == Section::PreRelease ? "pre-release identifier" : "build metadata";
  const std::size_t start = cursor.pos;
  while (true) {
    const std::size_t segment_start = cursor.pos;
    while (!cursor.at_end() && is_identifier_char(cursor.peek())) {
      ++cursor.pos;
    }
    const std::string_view segment = cursor.text.substr(segment_start, cursor.pos - segment_start);
    // An empty segment at a separator or at the end, as in "1.0.0-" or "1.0.0-a..b", is reported
    // as empty. Any other stop is a character outside the allowed set.
    if (segment.empty()) {
      if (cursor.at_end() || cursor.peek() == '.' || cursor.peek() == '+') {
        return std::unexpected(UpdaterError::version("empty identifier segment in " + what));
      }
      return std::unexpected(UpdaterError::version("unexpected character " + describe(cursor.peek()) + " in " + what));
    }
    // Only purely numeric segments are checked: "01" fails, while "0" and "0a" pass.
    if (section == Section::PreRelease && segment.size() > 1 && segment.front() == '0' && all_digits(segment)) {
      return std::unexpected(UpdaterError::version("invalid leading zero in " + what));
    }
    if (cursor.at_end()) {
      break;
    }
    // The '+' is left for parse_semver to consume. In build metadata a '+' falls through to the
    // error below.
    if (cursor.peek() == '+' && section == Section::PreRelease) {
      break;
    }
    if (cursor.peek() != '.') {
      return std::unexpected(UpdaterError::version("unexpected character " + describe(cursor.peek()) + " in " + what));
    }
    ++cursor.pos;
  }
  // The text keeps its inner dots, so "1.0.0-rc.1+b7" gives "rc.1", with neither the '-' nor the
  // '+'.
  return std::string(cursor.text.substr(start, cursor.pos - start));
}

// Numeric identifiers compared by value without a size limit: drop leading
// zeros, then the longer digit string is the larger number.
std::weak_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    // An all-zero identifier strips to empty, so "0" and "00" compare equal.
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  a = strip(a);
  b = strip(b);
  // For example, "010" against "9" becomes "10" against "9", and length 2 beats 1, so the result
  // is greater. At equal lengths, comparing the digit text matches numeric order.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

// Every dot starts a new part, so "a.b" gives two parts, text without dots gives one, and empty
// input gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Both the pre-release and the build order compare identifier lists the same
// way: numeric below alphanumeric, numeric by value, alphanumeric by bytes,
// and a list that is a prefix of the other ranks lower.
std::weak_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool left_numeric = all_digits(left[i]);
    const bool right_numeric = all_digits(right[i]);
    std::weak_ordering order = std::weak_ordering::equivalent;
    // For example, "alpha.1" against "alpha.beta": "alpha" ties, then numeric "1" ranks below
    // "beta", so the result is less.
    if (left_numeric && right_numeric) {
      order = compare_numeric(left[i], right[i]);
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    } else {
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) {
      return order;
    }
  }
  // When every shared identifier ties, the longer list ranks higher, so "alpha" is below
  // "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
  // Empty text gets its own message instead of a complaint about the major number.
  if (text.empty()) {
    return std::unexpected(UpdaterError::version("empty string, expected a semantic version"));
  }
  Cursor cursor{text};
  Semver version;

  // Each step passes its first error on unchanged. On success the cursor sits just past what was
  // read.
  auto major = read_number(cursor, "major version number");
  if (!major) return std::unexpected(major.error());
  if (auto dot = expect_dot(cursor, "major version number"); !dot) return std::unexpected(dot.error());
  auto minor = read_number(cursor, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (auto dot = expect_dot(cursor, "minor version number"); !dot) return std::unexpected(dot.error());
  auto patch = read_number(cursor, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // '-' is tried before '+', so a pre-release must come first. After '+', a '-' is an ordinary
  // identifier character, so "1.0.0+a-b" has build "a-b".
  if (!cursor.at_end() && cursor.peek() == '-') {
    ++cursor.pos;
    auto pre = read_identifiers(cursor, Section::PreRelease);
    if (!pre) return std::unexpected(pre.error());
    version.pre = std::move(*pre);
  }
  if (!cursor.at_end() && cursor.peek() == '+') {
    ++cursor.pos;
    auto build = read_identifiers(cursor, Section::Build);
    if (!build) return std::unexpected(build.error());
    version.build = std::move(*build);
  }
  // Anything left over is refused here, such as the trailing blank in "1.0.0 " or text after a
  // second "+".
  if (!cursor.at_end()) {
    return std::unexpected(UpdaterError::version("unexpected character " + describe(cursor.peek()) +
                                                 " after patch version number"));
  }
  return version;
}

std::weak_ordering compare_semver(const Semver& a, const Semver& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // Both versions have a pre-release at this point, since the mixed case returned above.
  if (!a.pre.empty()) {
    if (auto order = compare_identifier_lists(a.pre, b.pre); order != 0) return order;
  }
  // Build metadata is the last key here, unlike SemVer 2.0.0 itself: a
  // rebuild of the same version counts as newer.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Both builds are empty here. Otherwise both are non-empty and compared as lists, where "01" and
  // "1" rank equivalent.
  if (a.build.empty()) {
    return std::weak_ordering::equivalent;
  }
  return compare_identifier_lists(a.build, b.build);
}

// Defines the friend declared in the header, so <, > and sorting use compare_semver, while ==
// stays field-wise equality of the text.
std::weak_ordering operator<=>(const Semver& a, const Semver& b) { return compare_semver(a, b); }

}  // namespace zyq
