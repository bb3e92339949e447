/*
 * Parses backup folder names into a stamp and a counter, and picks folders by them. order_of is
 * the one parser that both lookups rely on, so a folder counts only when its whole name fits the
 * form. backup_stamp_of_record_time makes the stamp that newest_backup_since compares against.
 */
#include "bundles/run_backups.h"

#include <charconv>
#include <string>
#include <system_error>
#include <tuple>

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYYmmdd_HHMMSS".
constexpr std::size_t kStampLength = 15;

bool is_stamp(std::string_view text) {
  return text.size() == kStampLength && all_digits(text.substr(0, 8)) && text[8] == '_' && all_digits(text.substr(9));
}

// Compares the stamp first, then the counter. Fixed-width digit stamps sort as strings in time
// order, and a name without a counter keeps 1, so it sorts before the same second's "_2".
struct BackupOrder {
  std::string stamp;
  unsigned long counter = 1;  // "_2" and on for later backups of the same second

  auto operator<=>(const BackupOrder&) const = default;
};

// The time and counter of a folder named for `backup_name`, or none.
std::optional<BackupOrder> order_of(std::string_view folder, std::string_view backup_name) {
  if (!folder.starts_with(backup_name) || folder.size() < backup_name.size() + 1 + kStampLength) return std::nullopt;
  std::string_view rest = folder.substr(backup_name.size());
  if (rest[0] != '_') return std::nullopt;
  rest.remove_prefix(1);
  BackupOrder order{std::string(rest.substr(0, kStampLength))};
  if (!is_stamp(order.stamp)) return std::nullopt;
  rest.remove_prefix(kStampLength);
  if (rest.empty()) return order;
  // A bare "_" fails at all_digits before rest[1] is read. A leading zero is refused so each
  // counter has one spelling, "_1" fails the check below, and a value too large for unsigned long
  // fails in from_chars.
  if (rest[0] != '_' || !all_digits(rest.substr(1)) || rest[1] == '0') return std::nullopt;
  const auto digits = rest.substr(1);
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), order.counter);
  if (parsed.ec != std::errc() || order.counter < 2) return std::nullopt;
  return order;
}

}  // namespace

std::optional<std::string> backup_stamp_of_record_time(std::string_view time) {
  // 2026-03-01T09:15:02
  if (time.size() < 19 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' || time[16] != ':') {
    return std::nullopt;
  }
  std::string stamp = std::string(time.substr(0, 4)) + std::string(time.substr(5, 2)) +
                      std::string(time.substr(8, 2)) + "_" + std::string(time.substr(11, 2)) +
                      std::string(time.substr(14, 2)) + std::string(time.substr(17, 2));
  if (!is_stamp(stamp)) return std::nullopt;
  return stamp;
}

std::optional<fs::path> newest_backup_since(const fs::path& root, std::string_view backup_name, std::string_view since) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::optional<BackupOrder> best;
  std::optional<fs::path> found;
  // An error while stepping ends the scan with the best folder found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto order = order_of(name, backup_name);
    if (!order || order->stamp < since) continue;
    std::error_code status_ec;
    // symlink_status keeps a link to a folder from counting, and a status that cannot be read is
    // not a folder either.
    if (!fs::is_directory(it->symlink_status(status_ec))) continue;
    if (!best || *order > *best) {
      best = order;
      found = it->path();
    }
  }
  return found;
}

std::optional<fs::path> named_backup(const fs::path& root, std::string_view backup_name, std::string_view folder_name) {
  if (folder_name.find('/') != std::string_view::npos || !order_of(folder_name, backup_name)) return std::nullopt;
  const fs::path folder = root / fs::path(folder_name);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  return folder;
}

}  // namespace zyq::bundles
