// The last step of an update in an npm profile: when the new version needs
// packages that are not where npm looks (a new dependency, a range the
// version on disk no longer meets, a new optional or peer dependency), npm
// installs the new version in the profile, which brings them and names
// them in npm's files. A failure puts the plugin folder and npm's files
// back as they were before the update.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "npm_profile/record_sources.h"
#include "updates/npm_install.h"

namespace zyq::updates {

// One of npm's files of the profile as it was; no bytes when it did not
// exist.
struct SavedNpmFile {
  std::filesystem::path path;
  std::optional<std::string> bytes;
};

// What the update keeps, before anything changes, to undo itself should npm
// fail: a copy of the plugin folder and the bytes of npm's files.
struct BeforeNpmStep {
  npm_profile::NpmPlace place;
  std::filesystem::path folder_copy;
  std::vector<SavedNpmFile> files;
  // The version the folder held, which npm's files name again should the
  // program be stopped while the folder goes back.
  std::string old_version;
};

// Copies the plugin folder `folder` into `copy` (which must not exist) and
// reads npm's files of the profile; `Io` when either fails. The caller
// holds the profile's install lock.
Result<BeforeNpmStep> keep_before_npm_step(const std::filesystem::path& folder, const npm_profile::NpmPlace& place,
                                           const std::filesystem::path& copy);

struct NpmStep {
  std::string plugin_id;
  std::string version;
  std::string registry;
  NpmInstallSettings npm;
  npm_profile::RecordSources sources;
  // Where the plugins npm's run would take with it are kept first.
  std::filesystem::path backup_root;
};

// Runs npm for exactly the package at `step.version` in the profile, with
// the install lock the caller holds, and reports the step on
// `update_progress`. When npm fails or runs out of time, the plugin folder
// goes back whole and npm's files take their old bytes again; the error then
// carries npm's report. The other plugins of the profile that npm's run
// would remove or replace are kept before it (keep_plugins_npm_would_take)
// and named afterwards in the event "npm_taken_plugins".
Result<void> run_npm_step(const NpmStep& step, const BeforeNpmStep& before, EventSink& events);

}  // namespace zyq::updates
