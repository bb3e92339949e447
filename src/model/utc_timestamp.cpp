#include "model/utc_timestamp.h"

#include <algorithm>
#include <ctime>

namespace zyq {

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  // A clock set before 1970 reads as the epoch itself: the records that carry
  // this text never name a time before it.
  const auto since_epoch = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(std::max<decltype(since_epoch)>(since_epoch, 0));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::string utc_timestamp() { return utc_timestamp(std::chrono::system_clock::now()); }

}  // namespace zyq
