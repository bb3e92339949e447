// The version of this program, as the self-update records carry it and as the
// update manifest's version is compared with.
#pragma once

#include <string_view>

namespace zyq {

inline constexpr std::string_view kProgramVersion = "1.14.1";

}  // namespace zyq
