#include "model/byte_size.h"

#include <array>
#include <charconv>

namespace zyq {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// std::to_chars in fixed notation gives the correctly rounded decimal of the
// exact double, so halfway cases such as 1.25 and 1.75 go to the even digit.
std::string fixed(double value, int decimals, const char* unit) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  std::string text(buffer.data(), end);
  text += ' ';
  text += unit;
  return text;
}

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  if (bytes < kKiB) {
    return std::to_string(bytes) + " B";
  }
  if (bytes < kMiB) {
    return fixed(value * (1.0 / static_cast<double>(kKiB)), 1, "KB");
  }
  if (bytes < kGiB) {
    return fixed(value * (1.0 / static_cast<double>(kMiB)), 1, "MB");
  }
  return fixed(value * (1.0 / static_cast<double>(kGiB)), 2, "GB");
}

}  // namespace zyq
