// The update check of every installed plugin: the maker's batch check
// first, then one npm query for each plugin it left unanswered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/refresh_catalog.h"
#include "model/app_config.h"
#include "model/plugin_info.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zyq::updates {

// The name under which a plugin's latest version is asked for, or none when
// it takes no part in the check.
std::optional<std::string> update_candidate_name(const PluginInfo& plugin, const catalog::CatalogLookup& lookup);

// Whether `latest` is an update over `current`: by semantic-version order
// when both parse, else whenever the texts differ.
bool npm_version_is_update(const std::string& current, const std::string& latest);

// Checks `plugins` (a copy of the installed list) and returns it with the
// results written in and the catalog's data merged when the catalog is
// usable. Never fails: a plugin whose latest version could not be learned
// keeps what an earlier check found and carries the reason in `check_error`;
// one that was learned has it cleared.
std::vector<PluginInfo> check_updates(catalog::CatalogService& catalog, const AppConfig& settings,
                                      std::vector<PluginInfo> plugins);

}  // namespace zyq::updates
