// Settings, shared state and small utilities.
#include <fmt/format.h>

#include "model/app_config.h"
#include "model/self_update_records.h"
#include "model/updater_error.h"
#include "model/validate_directory.h"
#include "shell/app_state.h"
#include "shell/command_args.h"
#include "shell/commands.h"
#include "shell/json_text.h"

namespace zyq::shell::commands {

// Wraps a message naming the command as an UpdaterError of the other kind and formats it with
// format_updater_error. The page then shows it the same way as the updater errors of the other
// bodies.
CommandReply not_available(std::string_view command) {
  return std::unexpected(format_updater_error(UpdaterError::other(fmt::format("命令 {} 尚未接入", command))));
}

// Replies the current settings as compact JSON, built from what copy() returns.
CommandReply get_config(CommandContext& context, const Args& /*args*/) {
  return app_config_to_compact_json(context.state.config.copy());
}

// The new settings stay in effect even when saving them fails; the reply
// then carries the save's error.
CommandReply update_config(CommandContext& context, const Args& args) {
  CommandArgs read("update_config", args);
  auto config = read.settings("newConfig");
  if (!config) return std::unexpected(config.error());
  // The state receives a clone, so *config stays intact for the save on the next line.
  context.state.config.replace(clone_app_config(*config));
  if (auto saved = save_config(*config); !saved) return std::unexpected(format_updater_error(saved.error()));
  return "null";
}

CommandReply get_auto_update_state(CommandContext& context, const Args& /*args*/) {
  return auto_update_state_to_json(context.state.auto_update.copy());
}

CommandReply validate_directory(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("validate_directory", args);
  auto path = read.text("path");
  if (!path) return std::unexpected(path.error());
  // A valid directory replies the JSON literal null; the validator's error text is passed on
  // unchanged.
  if (auto valid = zyq::validate_directory(*path); !valid) return std::unexpected(valid.error());
  return "null";
}

CommandReply open_external(CommandContext& /*context*/, const Args& args) {
  CommandArgs read("open_external", args);
  auto url = read.text("url");
  // The url is read and checked first, so a call without a usable url gets that argument error
  // rather than the not-available one.
  if (!url) return std::unexpected(url.error());
  return not_available("open_external");
}

CommandReply list_install_targets(CommandContext& /*context*/, const Args& /*args*/) {
  return not_available("list_install_targets");
}

}  // namespace zyq::shell::commands
