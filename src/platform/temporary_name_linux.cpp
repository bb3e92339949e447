/*
 * Makes and recognises hidden temporary names of the form .NAME.<16 lowercase hex digits>.tmp,
 * with the digits drawn from random_bits.
 */
#include "platform/temporary_name.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/random_bits.h"

namespace zyq::platform {

namespace {

constexpr std::size_t kDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

}  // namespace

std::string temporary_name_beside(std::string_view file_name) {
  // "." NAME "." digits ".tmp" within one name's limit.
  constexpr std::size_t kLongestName = NAME_MAX - 2 - kDigits - kSuffix.size();
  const std::uint64_t token = random_bits();
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(token));
  std::string name = ".";
  name += file_name.substr(0, kLongestName);
  name += '.';
  name += digits;
  name += kSuffix;
  return name;
}

std::optional<std::string> replaced_by_temporary(std::string_view entry) {
  if (!entry.starts_with('.') || !entry.ends_with(kSuffix)) return std::nullopt;
  const std::string_view rest = entry.substr(1, entry.size() - 1 - kSuffix.size());
  // Requires a dot and at least one name character before the digits. For
  // ".a.txt.00000000000000ff.tmp", rest is "a.txt.00000000000000ff" and its dot is at index 5, so
  // "a.txt" is returned.
  if (rest.size() < kDigits + 2 || rest[rest.size() - kDigits - 1] != '.') return std::nullopt;
  const std::string_view token = rest.substr(rest.size() - kDigits);
  // Only lowercase hex digits pass, matching what %016llx writes.
  if (token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, rest.size() - kDigits - 1));
}

}  // namespace zyq::platform
