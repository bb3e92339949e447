/*
 * Builds the names of files and folders this program makes. file_safe_name swaps path separators
 * so that any text stays a single name. backup_name_prefix builds on it, and shortens long
 * prefixes by ending them in part of a digest of the original text. local_timestamp gives the time
 * part of a name.
 */
#include "folder_tools/file_names.h"

#include <ctime>
#include <system_error>

#include "folder_tools/digests.h"
#include "inventory/own_work_names.h"

namespace zyq::folder_tools {

std::string file_safe_name(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    if (c == '/' || c == '\\') c = '_';
  }
  return safe;
}

std::string backup_name_prefix(std::string_view prefix) {
  std::string safe = file_safe_name(prefix);
  // A NUL would end the name where the system reads it.
  for (char& c : safe) {
    if (c == '\0') c = '_';
  }
  // After this the result never starts with ".", so is_unfinished_backup_name never matches a name
  // built from it.
  if (safe.starts_with('.')) safe.insert(0, "_");
  if (safe.size() <= kMaxBackupPrefix) return safe;
  constexpr std::size_t kDigestDigits = 12;
  // The digest is of the raw prefix, not of `safe`, so "a/b" and "a\b", which both become "a_b",
  // still end differently. With "~" and 12 digits it is 13 bytes, which leaves 115 bytes of `safe`
  // for a 128-byte result.
  const std::string digest = "~" + sha256_text(prefix).substr(0, kDigestDigits);
  std::string_view kept = std::string_view(safe).substr(0, kMaxBackupPrefix - digest.size());
  // Cut at the end of the last whole character.
  while (!kept.empty() && (static_cast<unsigned char>(safe[kept.size()]) & 0xC0) == 0x80) kept.remove_suffix(1);
  return std::string(kept) + digest;
}

bool is_unfinished_backup_name(std::string_view name) { return name.starts_with(inventory::kPartialBackupPrefix); }

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  // The format gives 15 characters, well within 32. strftime returns 0 when the text does not fit,
  // which here would give an empty string.
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, length);
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace zyq::folder_tools
