// Installed plugins and the catalog. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply auto_scan_plugins(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("auto_scan_plugins");
}

CommandReply scan_plugins(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("scan_plugins", args);
  auto directory = read.text("directory");
  if (!directory) return std::unexpected(directory.error());
  return not_available("scan_plugins");
}

CommandReply set_plugin_enabled(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("set_plugin_enabled", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  auto enabled = read.flag("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return not_available("set_plugin_enabled");
}

CommandReply open_plugin_folder(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("open_plugin_folder", args);
  auto plugin_id = read.text("pluginId");
  if (!plugin_id) return std::unexpected(plugin_id.error());
  return not_available("open_plugin_folder");
}

CommandReply get_catalog_trust(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("get_catalog_trust");
}

CommandReply list_catalog_plugins(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("list_catalog_plugins");
}

}  // namespace zyq::shell::commands
