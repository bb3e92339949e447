#include "platform/temporary_name.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zyq::platform {

std::string temporary_name_beside(std::string_view file_name) {
  constexpr std::size_t kDigits = 16;
  constexpr std::string_view kSuffix = ".tmp";
  // "." NAME "." digits ".tmp" within one name's limit.
  constexpr std::size_t kLongestName = NAME_MAX - 2 - kDigits - kSuffix.size();
  std::random_device random;
  const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(token));
  std::string name = ".";
  name += file_name.substr(0, kLongestName);
  name += '.';
  name += digits;
  name += kSuffix;
  return name;
}

}  // namespace zyq::platform
