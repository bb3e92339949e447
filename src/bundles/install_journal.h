// The install journal: one JSON object per line in
// ".updater_backups/bundle_installs.json" of the profile an install writes
// into, so that an install cut short can be repaired at the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bundles/install_plan.h"
#include "json/record.h"
#include "model/updater_error.h"

namespace zyq::bundles {

inline constexpr std::string_view kJournalFileName = "bundle_installs.json";

inline constexpr std::string_view kResultRunning = "running";
inline constexpr std::string_view kResultCommitted = "committed";
inline constexpr std::string_view kResultCancelled = "cancelled";
inline constexpr std::string_view kResultRolledBack = "rolled_back";
inline constexpr std::string_view kResultFailed = "failed";
inline constexpr std::string_view kResultRecovered = "recovered";

// The backups a run has made, by their folder names in the backup root:
// the plugins' by reference, and the profile's own files (none when the run
// made none). Its "running" records name them once they exist, so that the
// repair of a killed run restores exactly these, whatever the clock did.
struct RunBackupNames {
  std::map<std::string, std::string> plugins;
  std::optional<std::string> profile;
};

// One line as an install run writes it.
struct BundleInstallRecord {
  std::string time;
  std::string bundle_id;
  std::string version;
  std::string result;
  std::vector<BundlePluginResult> plugins;
  // Only in "running" records written after the backups were made.
  std::optional<std::map<std::string, std::string>> backups;
  std::optional<std::string> profile_backup;
};

// The backup root of a profile: its ".updater_backups" folder.
std::filesystem::path backup_root_of(const std::filesystem::path& profile);
std::filesystem::path journal_path(const std::filesystem::path& profile);

// The local time with its UTC offset, "2026-03-01T09:15:02.512+08:00": a
// fraction only when it is not zero, in 3, 6 or 9 digits (the fewest that
// hold it exactly); a zero offset is "+00:00".
std::string rfc3339_local_time(std::chrono::system_clock::time_point when);

// The record's line, line feed included.
std::string install_record_line(const BundleInstallRecord& record);

// Appends one record stamped with the current local time: the backup root
// is created when missing, the line goes in one appending write and is on
// the device before this returns. `Io` when any step fails. `backups`, when
// given, is named in the record. Gives the record's time, by which the
// journal names a run.
Result<std::string> append_install_record(const std::filesystem::path& profile, std::string_view bundle_id,
                                   std::string_view version, std::string_view result,
                                   const std::vector<BundlePluginResult>& plugins,
                                   const std::optional<RunBackupNames>& backups = std::nullopt);

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::BundleInstallRecord> {
  using S = zyq::bundles::BundleInstallRecord;
  static constexpr std::string_view name = "BundleInstallRecord";
  static constexpr auto fields =
      std::make_tuple(required("time", &S::time), required("bundleId", &S::bundle_id), required("version", &S::version),
                      required("result", &S::result), required("plugins", &S::plugins),
                      optional("backups", &S::backups, Flag::omit_if_none),
                      optional("profileBackup", &S::profile_backup, Flag::omit_if_none));
};
