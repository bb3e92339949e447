// Snapshots and offline packs. Each body reads its arguments in order; the subsystem's
// function is called here once it is part of the build.
#include "shell/commands.h"
#include "shell/command_args.h"

namespace zyq::shell::commands {

CommandReply snapshot_export(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("snapshot_export", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  return not_available("snapshot_export");
}

CommandReply snapshot_preview(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("snapshot_preview", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  return not_available("snapshot_preview");
}

CommandReply snapshot_apply(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("snapshot_apply", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  return not_available("snapshot_apply");
}

CommandReply offline_pack(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("offline_pack", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  return not_available("offline_pack");
}

CommandReply offline_apply(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("offline_apply", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  return not_available("offline_apply");
}

}  // namespace zyq::shell::commands
