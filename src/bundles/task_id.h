// The id of one bundle install, which the page passes back to cancel it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zyq::bundles {

// "bundle-" and the local time to the millisecond, "YYYYMMDDhhmmssfff":
// always 24 characters.
std::string bundle_task_id(std::chrono::system_clock::time_point when);

// The id for `when`, moved on a millisecond at a time while `taken` says a
// running install holds it, so that two installs started within one
// millisecond never share an id.
std::string unused_bundle_task_id(std::chrono::system_clock::time_point when,
                                  const std::function<bool(std::string_view)>& taken);

}  // namespace zyq::bundles
