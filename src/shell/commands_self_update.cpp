// The program's own updates. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply check_self_update(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("check_self_update");
}

CommandReply self_update(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("self_update");
}

CommandReply launch_auto_update(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("launch_auto_update", args);
  auto temp_path = read.text("tempPath");
  if (!temp_path) return std::unexpected(temp_path.error());
  return not_available("launch_auto_update");
}

}  // namespace zyq::shell::commands
