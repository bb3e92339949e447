// Snapshots and offline packs.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/common_args.h"
#include "catalog/refresh_catalog.h"
#include "folder_tools/backups.h"
#include "npm_runs/npm_taken_plugins.h"
#include "snapshots/offline_pack.h"
#include "snapshots/offline_unpack.h"
#include "snapshots/snapshot_apply.h"
#include "snapshots/snapshot_compare.h"
#include "snapshots/snapshot_export.h"
#include "updates/settings_record_sources.h"

namespace zyq::app {
namespace {

using enum CommandKind;

Result<snapshots::SnapshotExportResult> snapshot_export(CommandContext& context, const PathArgs& args) {
  return snapshots::export_snapshot(context.state.config.copy().plugin_directory, args.path.text);
}

Result<snapshots::SnapshotPreview> snapshot_preview(CommandContext& context, const PathArgs& args) {
  return snapshots::compare_snapshot(context.state.config.copy().plugin_directory, args.path.text);
}

Result<std::vector<SnapshotApplyItem>> snapshot_apply(CommandContext& context, const PathArgs& args) {
  const auto operation = context.state.operations.enter();
  const AppConfig settings = context.state.config.copy();
  return snapshots::apply_snapshot(settings.plugin_directory, args.path.text, settings.install_registry, context.events, {},
                                   npm_runs::taken_backup_root(settings, settings.plugin_directory));
}

Result<snapshots::OfflinePackResult> offline_pack(CommandContext& context, const PathArgs& args) {
  return snapshots::write_offline_pack(context.state.config.copy().plugin_directory, args.path.text);
}

// The count of files written; with the plugins put back that npm's files
// do not name, {"files": N, "not_recorded": [{"name", "profile", "reason",
// "npm_puts_back"}]}, the last the version npm's next install puts back in
// the plugin's place, or null where it removes it.
Result<nlohmann::json> offline_apply(CommandContext& context, const PathArgs& args) {
  const auto operation = context.state.operations.enter();
  const AppConfig settings = context.state.config.copy();
  snapshots::UnpackOptions options{.sources = updates::record_sources(settings, context.catalog.setup.endpoints)};
  // Every plugin folder the pack replaces is kept, whatever the setting for
  // updates says: the files of it that the pack does not carry go with it.
  // A blank plugin folder has no backup root; the unpack refuses it.
  if (auto root = folder_tools::backup_root_for(settings)) options.backup_root = std::move(*root);
  auto applied = snapshots::extract_offline_pack(args.path.text, settings.plugin_directory, options);
  if (!applied) return std::unexpected(applied.error());
  if (applied->not_recorded.empty()) return nlohmann::json(applied->files);
  nlohmann::json left = nlohmann::json::array();
  for (const auto& plugin : applied->not_recorded) {
    left.push_back({{"name", plugin.name}, {"profile", plugin.profile}, {"reason", plugin.reason},
                    {"npm_puts_back", plugin.npm_puts_back ? nlohmann::json(*plugin.npm_puts_back) : nlohmann::json()}});
  }
  return nlohmann::json{{"files", applied->files}, {"not_recorded", std::move(left)}};
}

constexpr CommandRow kRows[] = {
    command<snapshot_export>("snapshot_export", Async),
    command<snapshot_preview>("snapshot_preview", Async),
    command<snapshot_apply>("snapshot_apply", Async),
    command<offline_pack>("offline_pack", Async),
    command<offline_apply>("offline_apply", Async),
};

}  // namespace

std::span<const CommandRow> snapshots_commands() { return kRows; }

}  // namespace zyq::app
