// The two scans that fill the list of installed plugins:
// the automatic scan of the usual places and the scan of a named folder.
// Both complete the records from the catalog and hand back what they found;
// the caller keeps the list and the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/refresh_catalog.h"
#include "model/app_config.h"
#include "model/catalog_trust.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::inventory {

struct AutoScan {
  std::vector<PluginInfo> plugins;
  // The first place that held plugins.
  std::string folder;
};

// Scans every candidate place (the configured plugin directory first), keeps
// the first record of each id and completes the records from the catalog,
// whatever its signature verdict. Fails with `Other` when no place holds a
// plugin.
Result<AutoScan> auto_scan_plugins(const AppConfig& settings, catalog::CatalogService& catalog);

struct FolderScan {
  std::vector<PluginInfo> plugins;
  // The catalog's trust state to report to the page: set only when the
  // catalog's signature was rejected and the records were left as scanned.
  std::optional<CatalogTrust> rejected_catalog;
};

// Scans `directory` and completes the records from the catalog unless its
// signature was rejected. The scan's error (a missing folder) is returned as
// it is, before the catalog is asked.
Result<FolderScan> scan_plugins(const std::string& directory, std::string_view proxy_base_url,
                                catalog::CatalogService& catalog);

}  // namespace zyq::inventory
