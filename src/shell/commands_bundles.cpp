// Bundles. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply list_bundles(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("list_bundles");
}

CommandReply preview_bundle(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("preview_bundle", args);
  auto id = read.text("id");
  if (!id) return std::unexpected(id.error());
  return not_available("preview_bundle");
}

CommandReply install_bundle(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("install_bundle", args);
  auto id = read.text("id");
  if (!id) return std::unexpected(id.error());
  return not_available("install_bundle");
}

CommandReply cancel_bundle_install(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("cancel_bundle_install", args);
  auto task_id = read.text("taskId");
  if (!task_id) return std::unexpected(task_id.error());
  return not_available("cancel_bundle_install");
}

CommandReply is_cancelled(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("is_cancelled", args);
  auto task_id = read.text("taskId");
  if (!task_id) return std::unexpected(task_id.error());
  return not_available("is_cancelled");
}

}  // namespace zyq::shell::commands
