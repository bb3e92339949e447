// The file system's limit on the length of one name in a path.
#pragma once

#include <string_view>

namespace zyq::platform {

// Whether `name` (one path component, as the system stores it) is short
// enough for the system to make an entry of that name.
bool name_fits(std::string_view name);

}  // namespace zyq::platform
