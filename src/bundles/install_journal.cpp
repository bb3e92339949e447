/*
 * Writes the install journal: each record is stamped with the local time, serialized to one
 * compact JSON line and appended durably to the journal inside the profile's backup root. The
 * stamp doubles as the run's name.
 */
#include "bundles/install_journal.h"

#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "inventory/own_work_names.h"
#include "json/json.h"
#include "platform/append_file.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// Worked examples: 512000000 gives ".512", 512300000 gives ".512300", 5 gives ".000000005", and 0
// gives nothing.
std::string fraction_text(long long nanoseconds) {
  char text[32];
  if (nanoseconds == 0) return "";
  if (nanoseconds % 1'000'000 == 0) {
    std::snprintf(text, sizeof text, ".%03lld", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1'000 == 0) {
    std::snprintf(text, sizeof text, ".%06lld", nanoseconds / 1'000);
  } else {
    std::snprintf(text, sizeof text, ".%09lld", nanoseconds);
  }
  return text;
}

}  // namespace

fs::path backup_root_of(const fs::path& profile) { return profile / inventory::kBackupFolderName; }

fs::path journal_path(const fs::path& profile) { return backup_root_of(profile) / kJournalFileName; }

std::string rfc3339_local_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  const long long nanoseconds = duration_cast<std::chrono::nanoseconds>(when - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm local{};
  ::localtime_r(&whole, &local);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff 28800 gives 480 minutes, shown as "+08:00"; -12600 gives -210 minutes, shown as
  // "-03:30".
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char offset[48];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  // The fraction goes between the seconds and the offset.
  return std::string(stamp, length) + fraction_text(nanoseconds) + offset;
}

std::string install_record_line(const BundleInstallRecord& record) { return json::write_compact(record) + "\n"; }

Result<std::string> append_install_record(const fs::path& profile, std::string_view bundle_id, std::string_view version,
                                   std::string_view result, const std::vector<BundlePluginResult>& plugins,
                                   const std::optional<RunBackupNames>& backups) {
  std::error_code ec;
  // Existing folders are fine; only a real failure stops the append.
  fs::create_directories(backup_root_of(profile), ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  BundleInstallRecord record{rfc3339_local_time(std::chrono::system_clock::now()), std::string(bundle_id),
                             std::string(version), std::string(result), plugins};
  // Without backups, both optional fields stay empty and are left out of the line.
  if (backups) {
    record.backups = backups->plugins;
    record.profile_backup = backups->profile;
  }
  auto appended = platform::append_durably(journal_path(profile), install_record_line(record));
  if (!appended) return std::unexpected(UpdaterError::io(appended.error()));
  // The record's time is returned only after its line has been written.
  return std::move(record.time);
}

}  // namespace zyq::bundles
