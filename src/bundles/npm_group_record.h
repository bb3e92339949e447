// The process group of the npm that a bundle install is running, kept in
// ".updater_backups/bundle_install_npm.json" beside the install journal. A
// killed program's npm (its install scripts above all) may still write into
// the profile; the next start ends that group before it repairs anything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq::bundles {

inline constexpr std::string_view kNpmGroupFileName = "bundle_install_npm.json";

// An install run as its journal names it: the bundle and the time of the
// run's first "running" record.
struct JournalRun {
  std::string bundle_id;
  std::string time;
  bool operator==(const JournalRun&) const = default;
};

struct NpmGroupRecord {
  std::uint32_t group = 0;
  // The group leader's start in clock ticks since boot, and the boot: with
  // them a reused id is never taken for npm's group.
  std::uint64_t start_time = 0;
  std::string boot_id;
  // The keeper that started npm (its parent), by id and start time.
  std::uint32_t keeper = 0;
  std::uint64_t keeper_start_time = 0;
  // The run that started npm.
  std::string bundle_id;
  std::string run_time;
};

std::filesystem::path npm_group_path(const std::filesystem::path& profile);

// Records the group that npm, just started by `run` with the process id
// `group`, leads, with the keeper above it. Best effort: an install that
// cannot record goes on (the group ends with the program all the same, only
// a later start cannot help).
void record_npm_group(const std::filesystem::path& profile, pid_t group, const JournalRun& run);

// Removes the record once npm and everything below it has ended.
void clear_npm_group(const std::filesystem::path& profile);

// Ends the recorded group when the record is this user's own regular file,
// names one of the `unfinished` runs of the profile's journal, and the group
// still is the npm that the recorded keeper started (leader and keeper alive
// with the recorded start times in this boot) for a run whose program has
// gone; signals nothing otherwise. Removes the record once it has served.
// False when something of the group could not be ended. The caller calls it
// only for a profile whose journal holds a run that never finished, and
// removes the record otherwise.
bool end_recorded_npm_group(const std::filesystem::path& profile, const std::vector<JournalRun>& unfinished);

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::NpmGroupRecord> {
  using S = zyq::bundles::NpmGroupRecord;
  static constexpr std::string_view name = "NpmGroupRecord";
  static constexpr auto fields = std::make_tuple(
      required("group", &S::group), required("startTime", &S::start_time), required("bootId", &S::boot_id),
      required("keeper", &S::keeper), required("keeperStartTime", &S::keeper_start_time),
      required("bundleId", &S::bundle_id), required("runTime", &S::run_time));
};
