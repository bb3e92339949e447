// Updates, installs and backups.
#include <string>

#include <optional>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/common_args.h"
#include "catalog/refresh_catalog.h"
#include "inventory/find_plugin.h"
#include "model/api_client.h"
#include "model/validate_directory.h"
#include "runtime/product_processes.h"
#include "updates/backup_restore.h"
#include "updates/github_check.h"
#include "updates/install_uninstall.h"
#include "updates/update_check.h"
#include "updates/update_run.h"

namespace zyq::app {
namespace {

// When force is true, run_update skips its check for running product processes.
struct UpdatePluginArgs {
  std::string plugin_id;
  bool force = false;
};

// The target folder must be absolute; a relative one is refused before the operation gate is
// entered.
struct InstallPluginArgs {
  std::string npm_name;
  PathArg target_dir;
};

// The backup path must be absolute, and the plugin id names which record the restore is for.
struct RestoreBackupArgs {
  PathArg backup_path;
  std::string plugin_id;
};

}  // namespace
}  // namespace zyq::app

// Every field of these three records is required and read under its camelCase name.
template <>
struct zyq::json::Record<zyq::app::UpdatePluginArgs> {
  using S = zyq::app::UpdatePluginArgs;
  static constexpr auto fields = std::make_tuple(required("pluginId", &S::plugin_id), required("force", &S::force));
};

template <>
struct zyq::json::Record<zyq::app::InstallPluginArgs> {
  using S = zyq::app::InstallPluginArgs;
  static constexpr auto fields =
      std::make_tuple(required("npmName", &S::npm_name), required("targetDir", &S::target_dir));
};

template <>
struct zyq::json::Record<zyq::app::RestoreBackupArgs> {
  using S = zyq::app::RestoreBackupArgs;
  static constexpr auto fields =
      std::make_tuple(required("backupPath", &S::backup_path), required("pluginId", &S::plugin_id));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// A read-only listing, so it takes no operation gate and leaves the plugin list unlocked.
Result<std::vector<BackupEntry>> list_backups(CommandContext& context) {
  return updates::list_backups(context.state.config.copy());
}

// The plugin list stays locked for the whole copy, so no scan or switch can
// act on the folder while it is replaced.
Result<void> restore_backup(CommandContext& context, const RestoreBackupArgs& args) {
  // The refusal comes before operations.enter(), so a bad path never counts as a running
  // operation.
  if (auto absolute = refuse_relative_folder(args.backup_path.text); !absolute) {
    return std::unexpected(absolute.error());
  }
  // Held in a named local until the return, so operation_running in the self-update commands
  // reports busy for the whole restore.
  const auto operation = context.state.operations.enter();
  const AppConfig settings = context.state.config.copy();
  return context.state.plugins.with([&](const std::vector<PluginInfo>& plugins) {
    return updates::restore_backup(settings, context.catalog.setup.endpoints, plugins, args.backup_path.text,
                                   args.plugin_id, context.events);
  });
}

// A copy of the first listed plugin of that id.
Result<PluginInfo> copy_plugin(AppState& state, const std::string& id) {
  // **found copies the record out while the lock is held, so callers can work on it after the lock
  // is released.
  return state.plugins.with([&](const std::vector<PluginInfo>& plugins) -> Result<PluginInfo> {
    const auto found = inventory::find_plugin(plugins, id);
    if (!found) return std::unexpected(found.error());
    return **found;
  });
}

// Changes the first record of that id, when one is still listed.
template <typename F>
void change_plugin(AppState& state, const std::string& id, F&& change) {
  // Does nothing when the id is no longer listed, for example after a scan dropped that plugin
  // during a check.
  state.plugins.with([&](std::vector<PluginInfo>& plugins) {
    if (const auto found = inventory::find_plugin(plugins, id)) change(**found);
  });
}

std::vector<PluginInfo> check_updates(CommandContext& context) {
  const AppConfig settings = context.state.config.copy();
  // The check runs on a copy outside the lock, and then the whole list is replaced by its result,
  // so list changes made meanwhile are not kept.
  std::vector<PluginInfo> checked =
      updates::check_updates(context.catalog, settings, context.state.plugins.copy());
  context.state.plugins.replace(checked);
  return checked;
}

Result<PluginInfo> check_single_update(CommandContext& context, const PluginIdArgs& args) {
  // The release lookup goes through the proxy base URL from the current settings.
  const ApiClient api = new_api_client(context.state.config.copy().proxy_base_url);
  auto plugin = copy_plugin(context.state, args.plugin_id);
  if (!plugin) return std::unexpected(std::move(plugin.error()));
  auto checked = updates::check_github_release(api, context.catalog.setup.endpoints.github_api_base, std::move(*plugin));
  // On failure the error returns and the listed record stays as it was.
  if (!checked) return checked;
  // The listed record is replaced as a whole by the checked one, not merged field by field.
  change_plugin(context.state, args.plugin_id, [&](PluginInfo& listed) { listed = *checked; });
  return checked;
}

Result<std::string> run_update(CommandContext& context, const UpdatePluginArgs& args) {
  // The gate is entered before the running-product check, so the gate is also held during a
  // refusal.
  const auto operation = context.state.operations.enter();
  // The product is looked for before anything is copied or looked up.
  if (!args.force && !runtime::list_zyq_processes().empty()) {
    return std::unexpected(UpdaterError::other(std::string(updates::kProductRunningRefusal)));
  }
  // The settings and endpoints are taken once, so a settings change during the update does not
  // reach this run.
  updates::UpdateRun run{.settings = context.state.config.copy(), .endpoints = context.catalog.setup.endpoints};
  auto plugin = copy_plugin(context.state, args.plugin_id);
  if (!plugin) return std::unexpected(std::move(plugin.error()));
  run.plugin = std::move(*plugin);
  auto version = updates::run_plugin_update(run, context.events);
  if (!version) return version;
  // With version "2.1.0", current_version and latest_version both become "2.1.0" and
  // update_available becomes false, so the page no longer offers that update.
  change_plugin(context.state, args.plugin_id, [&](PluginInfo& listed) {
    listed.manifest.current_version = *version;
    listed.latest_version = *version;
    listed.update_available = false;
  });
  return version;
}

// A page loaded again while the update ran did not make this call: the
// update's last event is all it hears of the end, success or failure.
Result<std::string> update_plugin(CommandContext& context, const UpdatePluginArgs& args) {
  // Every failure, including a refusal because the product is running or an unknown id, also goes
  // out as a failure event for pages that did not make this call.
  auto version = run_update(context, args);
  if (!version) updates::emit_update_failure(context.events, args.plugin_id, version.error());
  return version;
}

Result<std::string> install_plugin(CommandContext& context, const InstallPluginArgs& args) {
  if (auto absolute = refuse_relative_folder(args.target_dir.text); !absolute) {
    return std::unexpected(absolute.error());
  }
  const auto operation = context.state.operations.enter();
  // The install changes no entry in state.plugins; the list stays as it is until some later
  // command replaces it.
  return updates::install_plugin(context.state.config.copy(), args.npm_name, args.target_dir.text, context.events);
}

Result<void> uninstall_plugin(CommandContext& context, const PluginIdArgs& args) {
  const auto operation = context.state.operations.enter();
  const AppConfig settings = context.state.config.copy();
  // The uninstall works on a copy of the list, and the shared list changes only at the end.
  auto outcome = updates::uninstall_plugin(context.catalog, settings, context.state.plugins.copy(), args.plugin_id,
                                           context.events);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A failed rescan leaves the list and the settings as they were.
  if (!outcome->plugins) return {};
  // The plugin folder from the start of this call is written back, even if update_config changed
  // it meanwhile.
  const AppConfig saved = context.state.config.with([&](AppConfig& current) {
    current.plugin_directory = settings.plugin_directory;
    return current;
  });
  (void)save_config(saved);
  context.state.plugins.replace(std::move(*outcome->plugins));
  return {};
}

// Backup listing and restore are Sync rows; the other update commands are Async.
constexpr CommandRow kRows[] = {
    command<check_updates>("check_updates", Async),
    command<check_single_update>("check_single_update", Async),
    command<update_plugin>("update_plugin", Async),
    command<install_plugin>("install_plugin", Async),
    command<uninstall_plugin>("uninstall_plugin", Async),
    command<list_backups>("list_backups", Sync),
    command<restore_backup>("restore_backup", Sync),
};

}  // namespace

// The updates table is exposed the same way as the other command tables.
std::span<const CommandRow> updates_commands() { return kRows; }

}  // namespace zyq::app
