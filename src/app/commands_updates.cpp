// Updates, installs and backups.
#include <string>

#include "app/app_state.h"
#include "app/commands.h"
#include "updates/backup_commands.h"
#include "app/common_args.h"

namespace zyq::app {
namespace {

struct UpdatePluginArgs {
  std::string plugin_id;
  bool force = false;
};

struct InstallPluginArgs {
  std::string npm_name;
  std::string target_dir;
};

struct RestoreBackupArgs {
  std::string backup_path;
  std::string plugin_id;
};

}  // namespace
}  // namespace zyq::app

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

Result<std::vector<BackupEntry>> list_backups(CommandContext& context) {
  return updates::list_backups(context.state.config.copy());
}

// The plugin list stays locked for the whole copy, so no scan or switch can
// act on the folder while it is replaced.
Result<void> restore_backup(CommandContext& context, const RestoreBackupArgs& args) {
  const AppConfig settings = context.state.config.copy();
  return context.state.plugins.with([&](const std::vector<PluginInfo>& plugins) {
    return updates::restore_backup(settings, plugins, args.backup_path, args.plugin_id);
  });
}

constexpr CommandRow kRows[] = {
    not_built("check_updates", Async),
    not_built<PluginIdArgs>("check_single_update", Async),
    not_built<UpdatePluginArgs>("update_plugin", Async),
    not_built<InstallPluginArgs>("install_plugin", Async),
    not_built<PluginIdArgs>("uninstall_plugin", Async),
    command<list_backups>("list_backups", Sync),
    command<restore_backup>("restore_backup", Sync),
};

}  // namespace

std::span<const CommandRow> updates_commands() { return kRows; }

}  // namespace zyq::app
