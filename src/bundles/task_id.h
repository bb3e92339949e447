// The id of one bundle install, which the page passes back to cancel it.
#pragma once

#include <chrono>
#include <string>

namespace zyq::bundles {

// "bundle-" and the local time to the millisecond, "YYYYMMDDhhmmssfff":
// always 24 characters.
std::string bundle_task_id(std::chrono::system_clock::time_point when);

}  // namespace zyq::bundles
