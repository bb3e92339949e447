// The product's processes, environment and local web server. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply is_zyq_running(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("is_zyq_running");
}

CommandReply list_zyq_processes(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("list_zyq_processes");
}

CommandReply kill_zyq_processes(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("kill_zyq_processes");
}

CommandReply kill_zyq_processes_elevated(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("kill_zyq_processes_elevated");
}

CommandReply check_environment(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("check_environment");
}

CommandReply get_zyq_version(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("get_zyq_version");
}

CommandReply server_status(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("server_status");
}

CommandReply server_start(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("server_start", args);
  auto port = read.optional_port("port");
  if (!port) return std::unexpected(port.error());
  return not_available("server_start");
}

CommandReply server_stop(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("server_stop");
}

CommandReply server_restart(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("server_restart", args);
  auto port = read.optional_port("port");
  if (!port) return std::unexpected(port.error());
  return not_available("server_restart");
}

}  // namespace zyq::shell::commands
