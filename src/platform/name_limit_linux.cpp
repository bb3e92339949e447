/*
 * Compares a name's length in bytes with NAME_MAX, inclusive.
 */
#include "platform/name_limit.h"

#include <climits>

namespace zyq::platform {

bool name_fits(std::string_view name) { return name.size() <= NAME_MAX; }

}  // namespace zyq::platform
