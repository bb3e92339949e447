// Installed plugins and the catalog. Each body reads its arguments in order,
// then hands the state's parts to the subsystem's function.
#include <functional>
#include <utility>
#include <vector>

#include "catalog/catalog_commands.h"
#include "catalog/refresh_catalog.h"
#include "inventory/open_plugin_folder.h"
#include "inventory/plugin_switch.h"
#include "inventory/scan_commands.h"
#include "model/updater_error.h"
#include "shell/app_state.h"
#include "shell/command_args.h"
#include "shell/commands.h"

namespace zyq::shell::commands {
namespace {

CommandReply reply_of(Result<std::string> result) {
  if (!result) return std::unexpected(format_updater_error(result.error()));
  return std::move(*result);
}

// Every report of the catalog's trust is kept, so that a page asking after
// it missed the event still learns the last verdict.
catalog::TrustRecorder trust_recorder(AppState& state) {
  return [&state](const CatalogTrust& trust) { state.catalog_trust.replace(trust); };
}

// Each member takes its part's lock only for its own step, so the scans
// never hold a lock while the catalog loads.
inventory::ScanContext scan_context(CommandContext& context) {
  AppState& state = context.state;
  return inventory::ScanContext{
      .state =
          {
              .copy_settings = [&state] { return state.config.copy(); },
              .change_settings =
                  [&state](const std::function<void(AppConfig&)>& change) {
                    return state.config.with([&](AppConfig& settings) {
                      change(settings);
                      return AppConfig(settings);
                    });
                  },
              .store_plugins = [&state](std::vector<PluginInfo> plugins) { state.plugins.replace(std::move(plugins)); },
          },
      .catalog = context.catalog,
      .events = context.events,
      .record_trust = trust_recorder(state),
  };
}

}  // namespace

CommandReply auto_scan_plugins(CommandContext& context, const Args& /*args*/) {
  inventory::ScanContext scan = scan_context(context);
  return reply_of(inventory::auto_scan_plugins(scan));
}

CommandReply scan_plugins(CommandContext& context, const Args& args) {
  CommandArgs read("scan_plugins", args);
  auto directory = read.text("directory");
  if (!directory) return std::unexpected(directory.error());
  inventory::ScanContext scan = scan_context(context);
  return reply_of(inventory::scan_plugins(scan, *directory));
}

// The plugin-list lock is held while the manifest is written, so no scan or
// other switch can interleave with the change of the record and its file.
CommandReply set_plugin_enabled(CommandContext& context, const Args& args) {
  CommandArgs read("set_plugin_enabled", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  auto enabled = read.flag("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return reply_of(context.state.plugins.with([&](std::vector<PluginInfo>& plugins) {
    return inventory::set_plugin_enabled(plugins, *plugin_id, *enabled);
  }));
}

CommandReply open_plugin_folder(CommandContext& context, const Args& args) {
  CommandArgs read("open_plugin_folder", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  return reply_of(context.state.plugins.with([&](const std::vector<PluginInfo>& plugins) {
    return inventory::open_listed_plugin_folder(plugins, *plugin_id);
  }));
}

CommandReply get_catalog_trust(CommandContext& context, const Args& /*args*/) {
  return catalog::get_catalog_trust_command(context.state.catalog_trust.copy());
}

CommandReply list_catalog_plugins(CommandContext& context, const Args& /*args*/) {
  const AppConfig settings = context.state.config.copy();
  return catalog::list_catalog_plugins_command(context.catalog, settings.proxy_base_url,
                                               trust_recorder(context.state), context.events);
}

}  // namespace zyq::shell::commands
