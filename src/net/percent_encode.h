// Percent-encoding of values placed into addresses.
#pragma once

#include <string>
#include <string_view>

namespace zyq::net {

// Keeps ASCII letters, digits and "-", ".", "_", "~"; writes every other byte
// as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes);

}  // namespace zyq::net
