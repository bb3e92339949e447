// The three file dialogs. Each waits on its own task thread for the user's
// answer while the window stays usable.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "platform/file_dialog.h"
#include "platform/known_folders.h"

namespace zyq::app {
namespace {

struct PickFileArgs {
  std::string title;
  std::vector<std::string> filters;
};

struct PickSaveFileArgs {
  std::string title;
  std::string file_name;
  std::vector<std::string> filters;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::PickFileArgs> {
  using S = zyq::app::PickFileArgs;
  static constexpr auto fields = std::make_tuple(required("title", &S::title), required("filters", &S::filters));
};

template <>
struct zyq::json::Record<zyq::app::PickSaveFileArgs> {
  using S = zyq::app::PickSaveFileArgs;
  static constexpr auto fields = std::make_tuple(required("title", &S::title), required("fileName", &S::file_name),
                                                 required("filters", &S::filters));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// Where a dialog opens: the folder the user has now when it still exists,
// else the user's home. Left to itself the toolkit opens the program's
// working folder, which means nothing to the user.
std::string start_folder(const std::string& current = {}) {
  std::error_code error;
  if (!current.empty() && std::filesystem::is_directory(current, error)) return current;
  const auto home = platform::home_dir();
  return home ? home->string() : std::string();
}

// The chosen path, or null when the user cancelled.
platform::FileDialogAnswer pick_directory(CommandContext& context) {
  return context.dialogs.choose({.kind = platform::FileDialogKind::ChooseFolder,
                                 .title = "选择插件目录",
                                 .start_folder = start_folder(context.state.config.copy().plugin_directory)});
}

platform::FileDialogAnswer pick_file(CommandContext& context, const PickFileArgs& args) {
  return context.dialogs.choose({.kind = platform::FileDialogKind::OpenFile,
                                 .title = args.title,
                                 .filters = args.filters,
                                 .start_folder = start_folder()});
}

platform::FileDialogAnswer pick_save_file(CommandContext& context, const PickSaveFileArgs& args) {
  return context.dialogs.choose({.kind = platform::FileDialogKind::SaveFile,
                                 .title = args.title,
                                 .file_name = args.file_name,
                                 .filters = args.filters,
                                 .start_folder = start_folder()});
}

constexpr CommandRow kRows[] = {
    command<pick_directory>("pick_directory", Async),
    command<pick_file>("pick_file", Async),
    command<pick_save_file>("pick_save_file", Async),
};

}  // namespace

std::span<const CommandRow> dialogs_commands() { return kRows; }

}  // namespace zyq::app
