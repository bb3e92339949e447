// The three file dialogs. Each waits on its own task thread for the user's
// answer while the window stays usable.
#include "shell/command_args.h"
#include "shell/commands.h"
#include "shell/json_text.h"

namespace zyq::shell::commands {

namespace {

// Turns the dialog's answer into JSON text. A platform error passes through as the reply's error,
// a dismissed dialog with no path replies the JSON literal null, and a chosen path replies as a
// JSON string.
CommandReply ask(CommandContext& context, const platform::FileDialogRequest& request) {
  auto answer = context.dialogs.choose(request);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->has_value()) return "null";
  return json_string(**answer);
}

}  // namespace

// Takes no arguments; the folder dialog always opens with this fixed title and no filters.
CommandReply pick_directory(CommandContext& context, const Args& /*args*/) {
  return ask(context, {.kind = platform::FileDialogKind::ChooseFolder, .title = "选择插件目录"});
}

// Reads title before filters, so when both are bad the reply carries the title's error.
CommandReply pick_file(CommandContext& context, const Args& args) {
  CommandArgs read("pick_file", args);
  auto title = read.text("title");
  if (!title) return std::unexpected(title.error());
  auto filters = read.text_list("filters");
  if (!filters) return std::unexpected(filters.error());
  return ask(context, {.kind = platform::FileDialogKind::OpenFile, .title = *title, .filters = *filters});
}

// Reads title, fileName and filters in that order, stopping at the first read that fails.
CommandReply pick_save_file(CommandContext& context, const Args& args) {
  CommandArgs read("pick_save_file", args);
  auto title = read.text("title");
  if (!title) return std::unexpected(title.error());
  auto file_name = read.text("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  auto filters = read.text_list("filters");
  if (!filters) return std::unexpected(filters.error());
  return ask(context, {.kind = platform::FileDialogKind::SaveFile,
                       .title = *title,
                       .file_name = *file_name,
                       .filters = *filters});
}

}  // namespace zyq::shell::commands
