// MCP server entries. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply mcp_list(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("mcp_list");
}

CommandReply mcp_probe(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("mcp_probe", args);
  auto server_id = read.text("serverId");
  if (!server_id) return std::unexpected(server_id.error());
  return not_available("mcp_probe");
}

CommandReply mcp_toggle(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("mcp_toggle", args);
  auto server_id = read.text("serverId");
  if (!server_id) return std::unexpected(server_id.error());
  auto enable = read.flag("enable");
  if (!enable) return std::unexpected(enable.error());
  return not_available("mcp_toggle");
}

CommandReply mcp_save_env(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("mcp_save_env", args);
  auto server_id = read.text("serverId");
  if (!server_id) return std::unexpected(server_id.error());
  auto key = read.text("key");
  if (!key) return std::unexpected(key.error());
  auto value = read.text("value");
  if (!value) return std::unexpected(value.error());
  return not_available("mcp_save_env");
}

CommandReply mcp_apply_config(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("mcp_apply_config");
}

}  // namespace zyq::shell::commands
