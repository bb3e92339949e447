// A test key pair's public half as the test programs receive it: 64
// hexadecimal digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/signature.h"

namespace zyq::test {

inline std::optional<catalog::VerifyingKey> verifying_key_from_hex(std::string_view hex) {
  catalog::VerifyingKey key{};
  if (hex.size() != 2 * key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(2 * i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(value);
  }
  return key;
}

}  // namespace zyq::test
