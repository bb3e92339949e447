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

#include "json/record.h"

namespace zyq::bundles {

inline constexpr std::string_view kNpmGroupFileName = "bundle_install_npm.json";

struct NpmGroupRecord {
  std::uint32_t group = 0;
  // The group leader's start in clock ticks since boot, and the boot: with
  // them a reused id is never taken for npm's group.
  std::uint64_t start_time = 0;
  std::string boot_id;
};

std::filesystem::path npm_group_path(const std::filesystem::path& profile);

// Records the group that npm, just started with the process id `group`,
// leads. Best effort: an install that cannot record goes on (the group ends
// with the program all the same, only a later start cannot help).
void record_npm_group(const std::filesystem::path& profile, pid_t group);

// Removes the record once npm and everything below it has ended.
void clear_npm_group(const std::filesystem::path& profile);

// Ends the recorded group when the record is this user's own regular file
// and the group still is the npm that one of our keepers started (its leader
// alive with the recorded start time in this boot); signals nothing
// otherwise. Removes the record once it has served. False when something of
// the group could not be ended. The caller calls it only for a profile whose
// journal holds a run that never finished, and removes the record otherwise.
bool end_recorded_npm_group(const std::filesystem::path& profile);

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::NpmGroupRecord> {
  using S = zyq::bundles::NpmGroupRecord;
  static constexpr std::string_view name = "NpmGroupRecord";
  static constexpr auto fields = std::make_tuple(required("group", &S::group), required("startTime", &S::start_time),
                                                 required("bootId", &S::boot_id));
};
