// Settings, shared state and small utilities.
#include <expected>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "inventory/install_targets.h"
#include "model/app_config.h"
#include "model/self_update_records.h"
#include "model/validate_directory.h"
#include "platform/known_folders.h"
#include "runtime/open_external.h"

namespace zyq::app {
namespace {

struct UpdateConfigArgs {
  AppConfig new_config;
};

struct OpenExternalArgs {
  std::string url;
};

// The folder to check is read as plain text: the check answers only its own
// two texts, and it takes a path holding a NUL for the malformed path it is
// ("目录不存在") before asking the system anything.
struct ValidateDirectoryArgs {
  std::string path;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::UpdateConfigArgs> {
  using S = zyq::app::UpdateConfigArgs;
  static constexpr auto fields = std::make_tuple(required("newConfig", &S::new_config));
};

template <>
struct zyq::json::Record<zyq::app::OpenExternalArgs> {
  using S = zyq::app::OpenExternalArgs;
  static constexpr auto fields = std::make_tuple(required("url", &S::url));
};

template <>
struct zyq::json::Record<zyq::app::ValidateDirectoryArgs> {
  using S = zyq::app::ValidateDirectoryArgs;
  static constexpr auto fields = std::make_tuple(required("path", &S::path));
};

namespace zyq::app {
namespace {

using enum CommandKind;

AppConfig get_config(CommandContext& context) { return context.state.config.copy(); }

// The new settings stay in effect even when saving them fails; the reply
// then carries the save's error. A plugin folder that is not an absolute path
// to an existing folder is refused before anything changes: every plugin
// operation would otherwise act wherever that text happens to resolve.
Result<void> update_config(CommandContext& context, const UpdateConfigArgs& args) {
  if (auto folder = validate_chosen_folder(args.new_config.plugin_directory); !folder) {
    return std::unexpected(UpdaterError::other(std::move(folder.error())));
  }
  context.state.config.replace(clone_app_config(args.new_config));
  return save_config(args.new_config);
}

AutoUpdateState get_auto_update_state(CommandContext& context) { return context.state.auto_update.copy(); }

// The undo copies the start kept aside, for the page to warn of.
std::vector<settling::KeptUndoCopy> get_kept_undo_copies(CommandContext& context) {
  return context.state.kept_undo_copies.copy();
}

// Only http(s) addresses, started without a shell.
Result<void> open_external(CommandContext& /*context*/, const OpenExternalArgs& args) {
  return runtime::open_external(args.url);
}

// Its failures are plain texts, replied as they are. A folder that exists
// only relative to the working folder is no folder the user can name.
std::expected<void, std::string> validate_directory(CommandContext& /*context*/, const ValidateDirectoryArgs& args) {
  if (auto found = zyq::validate_directory(args.path); !found) return found;
  if (is_relative_folder_path(args.path)) return std::unexpected(std::string(kNotAbsolutePath));
  return {};
}

// The product's profiles, then the configured plugin directory; only folders
// that already hold a package.json, since npm installs into that project.
std::vector<std::string> list_install_targets(CommandContext& context) {
  const std::string plugin_directory = context.state.config.copy().plugin_directory;
  return inventory::install_targets(platform::home_dir(), plugin_directory);
}

constexpr CommandRow kRows[] = {
    command<get_config>("get_config", Sync),
    command<update_config>("update_config", Sync),
    command<get_auto_update_state>("get_auto_update_state", Sync),
    command<get_kept_undo_copies>("get_kept_undo_copies", Sync),
    command<validate_directory>("validate_directory", Sync),
    command<open_external>("open_external", Sync),
    command<list_install_targets>("list_install_targets", Sync),
};

}  // namespace

std::span<const CommandRow> settings_commands() { return kRows; }

}  // namespace zyq::app
