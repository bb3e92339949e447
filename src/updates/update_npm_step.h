// The last step of an update in an npm profile: when the new version needs
// packages that are not where npm looks (a new dependency, a range the
// version on disk no longer meets, a new optional or peer dependency), npm
// installs the new version in the profile, which brings them and names
// them in npm's files. npm runs on a copy of the profile, so a failure
// leaves the profile as it was before the update.
#pragma once

#include <filesystem>
#include <string>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "updates/npm_install.h"
#include "updates/npm_stage.h"

namespace zyq::updates {

struct NpmStep {
  std::string plugin_id;
  // The package's name in the profile and the version of its new folder.
  std::string name;
  std::string version;
  std::string registry;
  NpmInstallSettings npm;
  // What the profile's records say of the new folder.
  npm_profile::InstalledArchive installed;
  // Where the plugins npm's run would take with it are kept first.
  std::filesystem::path backup_root;
};

// Runs npm once, on `stage` (which holds a kept copy of the new folder),
// for the package at `step.version` and the peers its new folder needs that
// are not where npm looks, and reports the step on `update_progress`. Only
// when npm succeeds does the stage take the profile's place; when npm fails
// or runs out of time the profile is as it was, every package and npm's
// files, and the error carries npm's report. The other plugins of the
// profile that npm's run would remove or replace are kept before it
// (keep_plugins_npm_would_take) and, once the copy has taken the profile's
// place, named in the event "npm_taken_plugins". The caller holds the
// profile's install lock.
Result<void> run_npm_step(const NpmStep& step, NpmStage& stage, EventSink& events);

}  // namespace zyq::updates
