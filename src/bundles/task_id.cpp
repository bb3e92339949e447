/*
 * Builds bundle ids from the local time to the millisecond, and steps an id forward past those
 * already held.
 */
#include "bundles/task_id.h"

#include <cstdio>
#include <ctime>

namespace zyq::bundles {

std::string bundle_task_id(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  // The remainder below one second, 0 to 999; %03lld pads it, so 7 ms is written "007" and the id
  // keeps its width.
  const auto millis = duration_cast<milliseconds>(when - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm local{};
  ::localtime_r(&whole, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "bundle-%s%03lld", stamp, static_cast<long long>(millis));
  return text;
}

std::string unused_bundle_task_id(std::chrono::system_clock::time_point when,
                                  const std::function<bool(std::string_view)>& taken) {
  std::string id = bundle_task_id(when);
  // Each step is one millisecond later, and the loop ends at the first id that taken refuses.
  while (taken(id)) {
    when += std::chrono::milliseconds(1);
    id = bundle_task_id(when);
  }
  return id;
}

}  // namespace zyq::bundles
