// The update of a plugin whose new version needs packages that are not
// where npm looks (a new dependency, a range the version on disk no longer
// meets, a new optional or peer dependency): it ends as `npm install
// name@version` would in the profile. npm fetches the version from the
// install source, places what it needs and runs its install scripts, at the
// profile's real path, through the one way of our npm runs: a failure or a
// time-out leaves the profile as it was before the update.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "npm_runs/npm_install.h"
#include "npm_runs/profile_npm_run.h"

namespace zyq::updates {

struct NpmUpdate {
  std::string plugin_id;
  // The package's place in the profile, and the version npm installs.
  npm_profile::NpmPlace place;
  std::string version;
  // The peers the new version needs that npm would leave out (missing_peers).
  std::vector<npm_runs::NpmPackageRequest> peers;
  std::string registry;
  npm_runs::NpmInstallSettings npm;
  npm_runs::TakenPluginBackups backups;
};

// The peers the package at `place`, as the files in `new_tree` describe it,
// needs that npm's run would leave out: those not where npm looks at a
// version their range accepts (named by the range), and those on disk that
// the profile's package.json does not name (named at the version on disk,
// which npm keeps). The program's npm runs with --legacy-peer-deps, which
// installs no peers and keeps none for their own sake, so they are named
// beside the package in npm's run. Optional peers, and peers named
// otherwise than by a registry's range, npm would not install either.
std::vector<npm_runs::NpmPackageRequest> missing_peers(const npm_profile::NpmPlace& place, const std::filesystem::path& new_tree);

// Runs npm once in the profile for the package at `update.version` and its
// peers, and reports
// the step on `update_progress`. When npm fails or runs out of time, or
// leaves another version in place, the profile is put back as it was and
// the error carries npm's report. What npm took of the profile's other
// plugins is kept and named in the event "npm_taken_plugins". The caller
// holds the profile's install lock.
Result<void> update_through_npm(const NpmUpdate& update, EventSink& events);

}  // namespace zyq::updates
