#include "model/utc_timestamp.h"

#include <ctime>

namespace zyq {

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::string utc_timestamp() { return utc_timestamp(std::chrono::system_clock::now()); }

}  // namespace zyq
