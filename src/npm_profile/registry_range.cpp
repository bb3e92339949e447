#include "npm_profile/registry_range.h"

#include <algorithm>
#include <string>

#include "npm_profile/dependency_range.h"

namespace zyq::npm_profile {
namespace {

using Op = VersionBound::Op;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

enum class Zeros { allowed, refused };

// A number below kLargestSafeInteger at the front of `text`, taken off it.
std::optional<std::uint64_t> take_number(std::string_view& text, Zeros zeros) {
  const auto end = std::ranges::find_if_not(text, is_digit);
  const std::string_view digits = text.substr(0, static_cast<std::size_t>(end - text.begin()));
  if (digits.empty() || (zeros == Zeros::refused && digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value >= kLargestSafeInteger) return std::nullopt;
  }
  text.remove_prefix(digits.size());
  return value;
}

// Dot-separated identifiers at the front of `text` up to `stop` (or its
// end), taken off it; a numeric pre-release identifier with a leading zero
// only where `zeros` allows it.
std::optional<std::string> take_identifiers(std::string_view& text, char stop, Zeros zeros) {
  const std::size_t end = std::min(text.find(stop), text.size());
  const std::string_view part = text.substr(0, end);
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = std::min(part.find('.', from), part.size());
    const std::string_view identifier = part.substr(from, dot - from);
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char)) return std::nullopt;
    if (zeros == Zeros::refused && identifier.size() > 1 && identifier.front() == '0' &&
        std::ranges::all_of(identifier, is_digit)) {
      return std::nullopt;
    }
    if (dot == part.size()) break;
    from = dot + 1;
  }
  text.remove_prefix(end);
  return std::string(part);
}

// A pre-release after "-" and build metadata after "+", when there.
bool take_qualifiers(std::string_view& text, Semver& version, Zeros zeros) {
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    auto pre = take_identifiers(text, '+', zeros);
    if (!pre) return false;
    version.pre = std::move(*pre);
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Build metadata may have leading zeros anywhere.
    auto build = take_identifiers(text, '\0', Zeros::allowed);
    if (!build) return false;
    version.build = std::move(*build);
  }
  return true;
}

// A version or partial version of a range: each of the three numbers may
// be "x", "X" or "*" (or missing), and only a full one has qualifiers.
struct Partial {
  std::optional<std::uint64_t> major;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  Semver full;  // the numbers as given, 0 where missing, with the qualifiers
};

std::optional<Partial> parse_partial(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Partial partial;
  std::optional<std::uint64_t>* parts[] = {&partial.major, &partial.minor, &partial.patch};
  bool wild = false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) break;
      text.remove_prefix(1);
    }
    if (!text.empty() && (text.front() == 'x' || text.front() == 'X' || text.front() == '*')) {
      text.remove_prefix(1);
      wild = true;
      continue;
    }
    // A number after a wildcard ("1.x.3") means nothing of its own to npm.
    if (wild) return std::nullopt;
    *parts[i] = take_number(text, Zeros::refused);
    if (!*parts[i]) return std::nullopt;
  }
  partial.full.major = partial.major.value_or(0);
  partial.full.minor = partial.minor.value_or(0);
  partial.full.patch = partial.patch.value_or(0);
  if (partial.patch && !take_qualifiers(text, partial.full, Zeros::refused)) return std::nullopt;
  if (!text.empty()) return std::nullopt;
  return partial;
}

Semver release(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return Semver{.major = major, .minor = minor, .patch = patch, .pre = {}, .build = {}};
}

// The lowest pre-release of a version: "N.0.0-0" ends a range below every
// pre-release of N.0.0 as well.
Semver lowest(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  Semver version = release(major, minor, patch);
  version.pre = "0";
  return version;
}

// The bounds of a partial version standing alone or after "=": the
// versions that start with what it gives.
std::vector<VersionBound> starting_with(const Partial& p) {
  if (!p.major) return {};
  if (!p.minor) return {{Op::at_least, release(*p.major, 0, 0)}, {Op::less, lowest(*p.major + 1, 0, 0)}};
  if (!p.patch) {
    return {{Op::at_least, release(*p.major, *p.minor, 0)}, {Op::less, lowest(*p.major, *p.minor + 1, 0)}};
  }
  return {{Op::equal, p.full}};
}

// "<", "<=", ">" or ">=" on a partial version.
std::vector<VersionBound> compared(Op op, const Partial& p) {
  if (p.patch) return {{op, p.full}};
  if (!p.major) {
    // Nothing lies below or above every version; ">=*" and "<=*" ask for any.
    if (op == Op::less || op == Op::greater) return {{Op::less, lowest(0, 0, 0)}};
    return {};
  }
  const std::uint64_t major = *p.major;
  const std::uint64_t minor = p.minor.value_or(0);
  switch (op) {
    case Op::greater:  // above every version the partial one stands for
      return {{Op::at_least, p.minor ? release(major, minor + 1, 0) : release(major + 1, 0, 0)}};
    case Op::at_most:
      return {{Op::less, p.minor ? lowest(major, minor + 1, 0) : lowest(major + 1, 0, 0)}};
    case Op::less:
      return {{Op::less, lowest(major, minor, 0)}};
    case Op::at_least:
    case Op::equal:
      break;
  }
  return {{Op::at_least, release(major, minor, 0)}};
}

std::vector<VersionBound> tilde(const Partial& p) {
  if (!p.major || !p.minor) return starting_with(p);
  return {{Op::at_least, p.full}, {Op::less, lowest(*p.major, *p.minor + 1, 0)}};
}

std::vector<VersionBound> caret(const Partial& p) {
  if (!p.major || !p.minor) return starting_with(p);
  const std::uint64_t major = *p.major;
  const std::uint64_t minor = *p.minor;
  Semver upper = lowest(major + 1, 0, 0);
  if (major == 0 && (!p.patch || minor != 0)) upper = lowest(0, minor + 1, 0);
  if (major == 0 && minor == 0 && p.patch) upper = lowest(0, 0, *p.patch + 1);
  return {{Op::at_least, p.full}, {Op::less, upper}};
}

// "A - B": from the first version the partial A stands for up to the last
// one B stands for.
std::optional<std::vector<VersionBound>> hyphen(std::string_view from_text, std::string_view to_text) {
  const auto from = parse_partial(from_text);
  const auto to = parse_partial(to_text);
  if (!from || !to) return std::nullopt;
  std::vector<VersionBound> bounds;
  if (from->major) bounds.push_back({Op::at_least, from->full});
  if (to->patch) {
    bounds.push_back({Op::at_most, to->full});
  } else if (to->major) {
    bounds.push_back(compared(Op::at_most, *to).front());
  }
  return bounds;
}

// One comparison, tilde or caret range, or partial version.
std::optional<std::vector<VersionBound>> parse_bound(std::string_view token) {
  struct Lead {
    std::string_view text;
    enum { compare, tilde, caret, exact } kind;
    Op op;
  };
  // Longest first: "<=" before "<".
  constexpr Lead kLeads[] = {
      {"<=", Lead::compare, Op::at_most}, {">=", Lead::compare, Op::at_least}, {"<", Lead::compare, Op::less},
      {">", Lead::compare, Op::greater},  {"=", Lead::exact, Op::equal},       {"~>", Lead::tilde, Op::equal},
      {"~", Lead::tilde, Op::equal},      {"^", Lead::caret, Op::equal},
  };
  for (const Lead& lead : kLeads) {
    if (!token.starts_with(lead.text)) continue;
    const auto partial = parse_partial(token.substr(lead.text.size()));
    if (!partial) return std::nullopt;
    switch (lead.kind) {
      case Lead::compare: return compared(lead.op, *partial);
      case Lead::tilde: return tilde(*partial);
      case Lead::caret: return caret(*partial);
      case Lead::exact: return starting_with(*partial);
    }
  }
  const auto partial = parse_partial(token);
  if (!partial) return std::nullopt;
  return starting_with(*partial);
}

std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find(' ', from), text.size());
    if (end > from) words.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return words;
}

// One alternative of a range: "A - B", or bounds apart by spaces, an
// operator standing alone before its version ("> 1.2.3") as npm joins it.
std::optional<std::vector<VersionBound>> parse_set(std::string_view text) {
  const std::vector<std::string_view> words = split_spaces(text);
  if (words.empty()) return std::nullopt;
  if (words.size() == 3 && words[1] == "-") return hyphen(words[0], words[2]);
  std::vector<VersionBound> set;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string token(words[i]);
    constexpr std::string_view kLoneLeads[] = {"<=", ">=", "<", ">", "=", "~>", "~", "^"};
    if (std::ranges::find(kLoneLeads, token) != std::end(kLoneLeads) && i + 1 < words.size()) {
      token += words[++i];
    }
    const auto bounds = parse_bound(token);
    if (!bounds) return std::nullopt;
    set.insert(set.end(), bounds->begin(), bounds->end());
  }
  return set;
}

Semver without_build(Semver version) {
  version.build.clear();
  return version;
}

bool meets(const VersionBound& bound, const Semver& version) {
  const auto order = compare_semver(without_build(version), without_build(bound.version));
  switch (bound.op) {
    case Op::less: return order < 0;
    case Op::at_most: return order <= 0;
    case Op::greater: return order > 0;
    case Op::at_least: return order >= 0;
    case Op::equal: return order == 0;
  }
  return false;
}

bool set_accepts(const std::vector<VersionBound>& set, const Semver& version) {
  if (!std::ranges::all_of(set, [&](const VersionBound& bound) { return meets(bound, version); })) return false;
  if (version.pre.empty()) return true;
  // A pre-release is met only where the range names one of its own release.
  return std::ranges::any_of(set, [&](const VersionBound& bound) {
    return !bound.version.pre.empty() && bound.version.major == version.major &&
           bound.version.minor == version.minor && bound.version.patch == version.patch;
  });
}

}  // namespace

std::optional<Semver> npm_read_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Semver version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    const auto number = take_number(text, Zeros::allowed);
    if (!number) return std::nullopt;
    *numbers[i] = *number;
  }
  if (!take_qualifiers(text, version, Zeros::allowed) || !text.empty()) return std::nullopt;
  return version;
}

std::optional<RegistryRange> parse_registry_range(std::string_view text) {
  // What else npm would read as a file, folder, address, git repository,
  // alias or tag has a character no range has, or starts as no range does.
  if (!is_plain_version_range(text)) return std::nullopt;
  // npm reads "x.tar" or "1.0.0.tgz" as an archive beside the package.
  for (std::string_view archive : {".tgz", ".tar.gz", ".tar"}) {
    if (text.size() >= archive.size() &&
        std::ranges::equal(text.substr(text.size() - archive.size()), archive,
                           [](char a, char b) { return (a | 0x20) == b; })) {
      return std::nullopt;
    }
  }
  while (text.ends_with(' ')) text.remove_suffix(1);
  if (text == "*") return RegistryRange{.any_version = true, .sets = {}};
  RegistryRange range;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = text.find("||", from);
    const std::size_t end = bar == std::string_view::npos ? text.size() : bar;
    auto set = parse_set(text.substr(from, end - from));
    if (!set) return std::nullopt;
    range.sets.push_back(std::move(*set));
    if (bar == std::string_view::npos) break;
    from = bar + 2;
  }
  return range;
}

bool range_accepts(const RegistryRange& range, const Semver& version) {
  if (range.any_version) return true;
  return std::ranges::any_of(range.sets, [&](const auto& set) { return set_accepts(set, version); });
}

}  // namespace zyq::npm_profile
