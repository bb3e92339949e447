/*
 * Splits the target at each '/' and skips empty and "." parts. It counts the ".." parts that come
 * before any name, and refuses a ".." that comes after one.
 */
#include "snapshots/link_target.h"

namespace zyq::snapshots {

std::optional<std::size_t> link_target_climb(std::string_view target) {
  const bool foreign = target.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos;
  if (target.empty() || target.front() == '/' || foreign) return std::nullopt;
  std::size_t climb = 0;
  bool named = false;
  bool any = false;
  while (!target.empty()) {
    const std::size_t end = target.find('/');
    const std::string_view part = target.substr(0, end);
    target = end == std::string_view::npos ? std::string_view() : target.substr(end + 1);
    if (part.empty() || part == ".") continue;
    any = true;
    if (part != "..") {
      named = true;
    } else if (named) {
      // For example, "a/../b" climbs again after a name.
      return std::nullopt;
    } else {
      ++climb;
    }
  }
  // For example, "." or "./" names nothing.
  if (!any) return std::nullopt;
  return climb;
}

}  // namespace zyq::snapshots
