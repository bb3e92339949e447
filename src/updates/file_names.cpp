/*
 * Small helpers for names the updater gives to files, plus a removal that never reports an error.
 */
#include "updates/file_names.h"

#include <ctime>
#include <system_error>

namespace zyq::updates {

std::string file_safe_name(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    if (c == '/' || c == '\\') c = '_';
  }
  return safe;
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // `localtime_r` fills the caller's struct rather than shared static storage, so concurrent
  // callers do not overwrite each other.
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  // The pattern always gives 15 characters, which fits in 32; `strftime` would return 0 on
  // overflow, and that would give an empty string.
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, length);
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  // The error_code overload keeps a failure from throwing; the code is discarded.
  std::filesystem::remove(path, ignored);
}

}  // namespace zyq::updates
