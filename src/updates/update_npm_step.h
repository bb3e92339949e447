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

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "updates/copy_tree.h"
#include "updates/npm_install.h"
#include "updates/profile_npm_run.h"

namespace zyq::updates {

struct NpmUpdate {
  std::string plugin_id;
  // The package's place in the profile, and the version npm installs.
  npm_profile::NpmPlace place;
  std::string version;
  std::string registry;
  NpmInstallSettings npm;
  TakenPluginBackups backups;
};

// Runs npm once in the profile for the package at `update.version` and the
// peers the new version needs that are not where npm looks, and reports
// the step on `update_progress`. What the new version needs is weighed from
// `new_tree`, its files as the archive brought them, which is removed
// before npm runs. When npm fails or runs out of time, or
// leaves another version in place, the profile is put back as it was and
// the error carries npm's report. What npm took of the profile's other
// plugins is kept and named in the event "npm_taken_plugins". The caller
// holds the profile's install lock.
Result<void> update_through_npm(const NpmUpdate& update, StagedReplace new_tree, EventSink& events);

}  // namespace zyq::updates
