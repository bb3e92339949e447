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

// What a registry says of a package's latest version.
struct NpmLatest {
  std::string version;
  std::optional<std::string> tarball;
  std::optional<std::string> shasum;
  bool operator==(const NpmLatest&) const = default;
};

// Asks the registries in order for each name's latest version, all names
// of one round at once; a name that a registry cannot answer (no
// connection, a bad status, no "version" text) goes to the next registry.
// One answer per name, in the order of the names; none when every registry
// failed.
std::vector<std::optional<NpmLatest>> query_npm_latest(const net::HttpClient& client,
                                                       const std::vector<std::string>& registries,
                                                       const std::vector<std::string>& names);

// The name under which a plugin's latest version is asked for, or none when
// it takes no part in the check.
std::optional<std::string> update_candidate_name(const PluginInfo& plugin, const catalog::CatalogLookup& lookup);

// Whether `latest` is an update over `current`: by semantic-version order
// when both parse, else whenever the texts differ.
bool npm_version_is_update(const std::string& current, const std::string& latest);

// Checks `plugins` (a copy of the installed list) and returns it with the
// results written in and the catalog's data merged when the catalog is
// usable. Never fails: a plugin that cannot be checked keeps what it had.
std::vector<PluginInfo> check_updates(catalog::CatalogService& catalog, const AppConfig& settings,
                                      std::vector<PluginInfo> plugins);

}  // namespace zyq::updates
