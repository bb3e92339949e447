// The update of a plugin whose new version needs npm (a new dependency, a
// range the version on disk no longer meets, a new optional or peer
// dependency, an install script). The verified tree takes the package's
// place with npm's records naming it; npm then only adds what the new
// version needs, without running any script, and once the package is seen
// to be the very folder that landed, the install scripts of the package and
// of what it bundles and of what npm placed run where they stand. All of it goes through the one
// way of our npm runs, at the profile's real path: a failure or a time-out
// leaves the profile as it was before the update, the plugin's old folder
// included.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "npm_runs/npm_install.h"
#include "npm_runs/profile_npm_run.h"
#include "updates/verified_update.h"

namespace zyq::updates {

struct NpmUpdate {
  std::string plugin_id;
  // The package's place in the profile, and the version that lands there.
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

// Puts the new tree in the package's place with npm's records of it; its
// error is the reply's.
using LandNewTree = std::function<Result<void>()>;

// Begins the profile's npm run (its undo copy holds the old folder and
// npm's files), lands the new tree, runs `npm install --ignore-scripts` in
// the profile with the peers named, then `npm rebuild` of the package (with what
// it bundles) and of every package folder npm placed, and reports the steps on
// `update_progress`. When npm fails or runs out of time, leaves another
// version or another folder in the package's place, or a script fails, the
// profile is put back as it was and the error says why, with npm's report.
// The package itself is never named to npm: a folder npm fetched in its
// place is refused before any of its scripts runs. What npm took of the
// profile's other plugins is kept and named in the event
// "npm_taken_plugins". The caller holds the profile's install lock.
Result<void> update_through_npm(const NpmUpdate& update, const LandNewTree& land, EventSink& events);

// The profile's way of an update whose new version (the tree in `staged`,
// which this drops before the profile's undo copy is made) needs npm at
// `place`, for the reason `needed`: the new tree is built again and lands
// inside update_through_npm.
Result<void> update_in_profile(const VerifiedUpdate& update, const npm_profile::NpmPlace& place,
                               const std::string& needed, std::optional<folder_tools::StagedReplace>& staged,
                               EventSink& events);

}  // namespace zyq::updates
