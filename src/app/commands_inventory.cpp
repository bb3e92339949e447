// Installed plugins and the catalog. The scans hand back what they found;
// the bodies keep it in the state.
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/common_args.h"
#include "catalog/market_listing.h"
#include "inventory/listing_scans.h"
#include "inventory/open_plugin_folder.h"
#include "model/app_config.h"
#include "model/validate_directory.h"
#include "updates/switch_in_profile.h"

namespace zyq::app {
namespace {

struct ScanPluginsArgs {
  PathArg directory;
};

struct SetPluginEnabledArgs {
  std::string plugin_id;
  bool enabled = false;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::ScanPluginsArgs> {
  using S = zyq::app::ScanPluginsArgs;
  static constexpr auto fields = std::make_tuple(required("directory", &S::directory));
};

template <>
struct zyq::json::Record<zyq::app::SetPluginEnabledArgs> {
  using S = zyq::app::SetPluginEnabledArgs;
  static constexpr auto fields = std::make_tuple(required("pluginId", &S::plugin_id), required("enabled", &S::enabled));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// Kept before the event goes out, so that a page asking on the event already
// gets the new state from get_catalog_trust.
void report_catalog_trust(CommandContext& context, const CatalogTrust& trust) {
  context.state.catalog_trust.replace(trust);
  context.events.emit("catalog_status", json::write_compact(trust));
}

enum class Remember { Always, WhenUnset };

// A settings file that cannot be written must not cost the user the scan:
// the settings in memory hold the change all the same.
void remember_plugin_directory(AppState& state, const std::string& folder, Remember when) {
  const AppConfig settings = state.config.with([&](AppConfig& current) {
    if (when == Remember::Always || current.plugin_directory.empty()) current.plugin_directory = folder;
    return current;
  });
  (void)save_config(settings);
}

Result<std::vector<PluginInfo>> auto_scan_plugins(CommandContext& context) {
  auto scan = inventory::auto_scan_plugins(context.state.config.copy(), context.catalog);
  if (!scan) return std::unexpected(std::move(scan.error()));
  remember_plugin_directory(context.state, scan->folder, Remember::WhenUnset);
  context.state.plugins.replace(scan->plugins);
  return std::move(scan->plugins);
}

// A relative folder is refused before the scan: it would be remembered as
// the plugin folder.
Result<std::vector<PluginInfo>> scan_plugins(CommandContext& context, const ScanPluginsArgs& args) {
  const std::string& directory = args.directory.text;
  if (auto absolute = refuse_relative_folder(directory); !absolute) return std::unexpected(absolute.error());
  const AppConfig settings = context.state.config.copy();
  auto scan = inventory::scan_plugins(directory, settings.proxy_base_url, context.catalog);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (scan->rejected_catalog) report_catalog_trust(context, *scan->rejected_catalog);
  remember_plugin_directory(context.state, directory, Remember::Always);
  context.state.plugins.replace(scan->plugins);
  return std::move(scan->plugins);
}

// The plugin-list lock is held while the manifest is written, so no scan or
// other switch can interleave with the change of the record and its file.
// The profile's install lock is only tried, never waited for, under it.
Result<void> set_plugin_enabled(CommandContext& context, const SetPluginEnabledArgs& args) {
  return context.state.plugins.with([&](std::vector<PluginInfo>& plugins) {
    return updates::set_plugin_enabled_in_profile(plugins, args.plugin_id, args.enabled);
  });
}

// The lock is held until the file manager has been started.
Result<void> open_plugin_folder(CommandContext& context, const PluginIdArgs& args) {
  return context.state.plugins.with([&](const std::vector<PluginInfo>& plugins) {
    return inventory::open_listed_plugin_folder(plugins, args.plugin_id);
  });
}

CatalogTrust get_catalog_trust(CommandContext& context) { return context.state.catalog_trust.copy(); }

std::vector<MarketPlugin> list_catalog_plugins(CommandContext& context) {
  const AppConfig settings = context.state.config.copy();
  catalog::MarketList market = catalog::list_catalog_plugins(context.catalog, settings.proxy_base_url);
  report_catalog_trust(context, market.trust);
  return std::move(market.plugins);
}

constexpr CommandRow kRows[] = {
    command<auto_scan_plugins>("auto_scan_plugins", Async),
    command<scan_plugins>("scan_plugins", Async),
    command<set_plugin_enabled>("set_plugin_enabled", Sync),
    command<open_plugin_folder>("open_plugin_folder", Sync),
    command<get_catalog_trust>("get_catalog_trust", Sync),
    command<list_catalog_plugins>("list_catalog_plugins", Async),
};

}  // namespace

std::span<const CommandRow> inventory_commands() { return kRows; }

}  // namespace zyq::app
