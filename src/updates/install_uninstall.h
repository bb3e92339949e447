// Installing an npm package into a product profile, and uninstalling an
// installed plugin with a backup and a rescan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/refresh_catalog.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"
#include "npm_runs/npm_install.h"

namespace zyq::updates {

// Runs the install; the program's npm, a recorder in tests. `before_retry`
// goes into the install's npm_runs::NpmInstallSettings.
using PackageInstaller = std::function<npm::NpmResult(std::string_view name, const std::filesystem::path& target,
                                                      std::string_view registry, const npm_runs::AttemptReset& before_retry,
                                                      const npm::NpmWatch& watch)>;

// The npm install of the program, for a caller that holds the target's
// install lock.
PackageInstaller standard_package_installer();

// Installs `npm_name` into the profile `target_dir` (npm_runs::check_install_target)
// from the settings' install source, with `install_progress` events.
// Replies "已安装 {name} 到 {target}". The installer runs at the profile's
// real path, holding its install lock, through the one way of our npm runs
// (npm_runs::ProfileNpmRun): a failure, or a package whose package.json names another
// package (npm_runs::check_installed_package_name), leaves the profile as it was, and
// the plugins npm removed or replaced are kept as backups and named after
// that text (npm_runs::with_taken_plugins) and in the event "npm_taken_plugins".
Result<std::string> install_plugin(const AppConfig& settings, std::string_view npm_name,
                                   const std::string& target_dir, EventSink& events,
                                   const PackageInstaller& installer = standard_package_installer());

struct Uninstalled {
  // The rescanned list with the catalog's data, or none when the rescan
  // failed (the folder is gone all the same).
  std::optional<std::vector<PluginInfo>> plugins;
};

// Backs the plugin's folder up completely and removes it, together with
// what npm records of it in its profile (kept beside the backup), then
// rescans the plugin directory. Acts only on a folder inside the plugin directory or
// one of the product's profile folders, and refuses when no plugin
// directory is configured. What settling an earlier npm run in its profile
// kept aside is told to `events`.
Result<Uninstalled> uninstall_plugin(catalog::CatalogService& catalog, const AppConfig& settings,
                                     const std::vector<PluginInfo>& plugins, std::string_view plugin_id,
                                     EventSink& events);

}  // namespace zyq::updates
