// Updates, installs and backups. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

// Takes no arguments, so its reply is always the not-available error.
CommandReply check_updates(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("check_updates");
}

CommandReply check_single_update(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("check_single_update", args);
  auto plugin_id = read.text("pluginId");
  // A missing or unusable pluginId returns the reader's error before the not-available one, so the
  // page sees argument faults first.
  if (!plugin_id) return std::unexpected(plugin_id.error());
  return not_available("check_single_update");
}

CommandReply update_plugin(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("update_plugin", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  auto force = read.flag("force");
  // pluginId is read before force. The first failing read decides the error, so a call bad in both
  // gets pluginId's error.
  if (!force) return std::unexpected(force.error());
  return not_available("update_plugin");
}

CommandReply install_plugin(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("install_plugin", args);
  auto npm_name = read.text("npmName");
  if (!npm_name) return std::unexpected(npm_name.error());
  auto target_dir = read.text("targetDir");
  // npmName is read before targetDir, so the npmName error wins when both fail.
  if (!target_dir) return std::unexpected(target_dir.error());
  return not_available("install_plugin");
}

CommandReply uninstall_plugin(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("uninstall_plugin", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  return not_available("uninstall_plugin");
}

// Like check_updates, it takes no arguments and always replies the not-available error.
CommandReply list_backups(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("list_backups");
}

CommandReply restore_backup(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("restore_backup", args);
  auto backup_path = read.text("backupPath");
  if (!backup_path) return std::unexpected(backup_path.error());
  auto plugin_id = read.text("pluginId");
  // Reads backupPath, then pluginId; the error of the first read that fails is the reply.
  if (!plugin_id) return std::unexpected(plugin_id.error());
  return not_available("restore_backup");
}

}  // namespace zyq::shell::commands
