/*
 * Compares times in a profile with the last moment a killed run could have acted there, read from
 * the beat file in that run's undo copy. It checks npm's install files first and then each package
 * entry, and names the first one found later.
 */
#include "npm_runs/later_npm_work.h"

#include <chrono>

#include "npm/npm_own_files.h"
#include "npm_runs/npm_package_tree.h"
#include "npm_runs/run_heartbeat.h"
#include "platform/file_times.h"

namespace zyq::npm_runs {

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::optional<std::string> later_npm_work(const fs::path& profile, const fs::path& copy) {
  const auto until = run_may_act_until(copy / kRunBeatName);
  if (!until) return std::nullopt;
  // A time that comes back empty never counts as later.
  const auto later = [&](const std::optional<system_clock::time_point>& time) { return time && *time > *until; };
  for (std::string_view name : npm::kNpmInstallFiles) {
    if (later(platform::change_time(profile / name))) return std::string(name);
  }
  for (const PackageEntry& entry : package_entries_in(profile)) {
    if (later(platform::creation_time(profile / entry.path))) return entry.path;
  }
  return std::nullopt;
}

}  // namespace zyq::npm_runs
