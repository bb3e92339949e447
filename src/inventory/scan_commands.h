// The two commands that fill the application's list of installed plugins:
// the automatic scan of the usual places and the scan of a named folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog_status.h"
#include "catalog/refresh_catalog.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

// What the scan commands use of the application state. The shell wires each
// member to one part of its state; each call takes that part's lock only for
// its own work, so no lock is ever held while the catalog loads.
struct ScanState {
  std::function<AppConfig()> copy_settings;
  // Runs the change with the settings lock held and returns a copy of the
  // settings taken under the same lock.
  std::function<AppConfig(const std::function<void(AppConfig&)>&)> change_settings;
  // Replaces the plugin list as a whole.
  std::function<void(std::vector<PluginInfo>)> store_plugins;
};

struct ScanContext {
  ScanState state;
  catalog::CatalogService& catalog;
  EventSink& events;
  // Where a catalog_status event's trust record is kept, as for every other
  // report of the catalog's trust.
  catalog::TrustRecorder record_trust;
};

// Scans every candidate place (the configured plugin directory first), keeps
// the first record of each id, completes the records from the catalog, stores
// the list, remembers the first place that held plugins as the plugin
// directory when none is set, saves the settings and replies the list as a
// JSON array. Fails with `Other` when no place holds a plugin, and then
// changes nothing.
Result<std::string> auto_scan_plugins(ScanContext& context);

// Scans `directory`, completes the records from the catalog unless its
// signature was rejected (then a catalog_status event says so), stores the
// list, makes `directory` the plugin directory, saves the settings and
// replies the list. The scan's error (a missing folder) changes nothing.
Result<std::string> scan_plugins(ScanContext& context, const std::string& directory);

}  // namespace zyq::inventory
