/*
 * Finds which plugin folders listed before an npm run are gone or replaced afterwards, and reports
 * them in the reply text and as an event. plugins_listed_in records each listed plugin inside the
 * profile with its resolved real path and identity. plugins_npm_took later resolves each folder
 * again and compares its identity with the recorded one. The reports, whose backup paths are
 * filled in elsewhere, are appended to the reply and sent as JSON through the Record mapping
 * below.
 */
#include "npm_runs/npm_taken_plugins.h"

#include "folder_tools/backups.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_scan.h"
#include "json/json.h"
#include "text/path_text.h"

namespace zyq::npm_runs {

// The wrapper makes the event body an object, {"plugins": [...]}, rather than a bare array.
struct TakenPluginsPayload {
  std::vector<TakenPluginReport> plugins;
};

}  // namespace zyq::npm_runs

template <>
struct zyq::json::Record<zyq::npm_runs::TakenPluginsPayload> {
  using S = zyq::npm_runs::TakenPluginsPayload;
  static constexpr std::string_view name = "TakenPluginsPayload";
  static constexpr auto fields = std::make_tuple(required("plugins", &S::plugins));
};

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

// A lexical check: a path equal to the folder gives "." and counts as inside, while a path on
// another root gives an empty result and does not.
bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<fs::path> real_path_of(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

std::vector<ListedPlugin> plugins_listed_in(const fs::path& profile) {
  std::vector<ListedPlugin> listed;
  // When the scan fails the list is empty, so nothing is later reported or backed up.
  const auto plugins = inventory::scan_product_plugins(text::path_text(profile));
  if (!plugins) return listed;
  for (const PluginInfo& plugin : *plugins) {
    const fs::path folder(plugin.install_path);
    // The check uses the folder as listed, not its real path, so a link inside the profile that
    // points elsewhere still counts.
    if (!lies_in(folder.lexically_normal(), profile)) continue;
    const auto real = real_path_of(folder);
    if (!real) continue;
    listed.push_back({plugin.manifest.id, folder, *real, platform::file_identity(*real)});
  }
  return listed;
}

// Each result points into `before`, which must outlive the returned list.
std::vector<TakenPlugin> plugins_npm_took(std::span<const ListedPlugin> before) {
  std::vector<TakenPlugin> taken;
  for (const ListedPlugin& plugin : before) {
    const auto real = real_path_of(plugin.folder);
    if (!real) {
      taken.push_back({&plugin, "removed"});
    } else if (platform::file_identity(*real) != plugin.identity) {
      taken.push_back({&plugin, "replaced"});
    }
  }
  return taken;
}

fs::path taken_backup_root(const AppConfig& settings, const fs::path& profile) {
  // With no backup root from the settings, the profile's own backup folder is used.
  if (auto root = folder_tools::backup_root_for(settings)) return *root;
  return profile / inventory::kBackupFolderName;
}

std::string with_taken_plugins(std::string reply, std::span<const TakenPluginReport> taken) {
  for (const TakenPluginReport& plugin : taken) {
    reply += (plugin.change == "removed" ? "；npm 移除了插件 " : "；npm 替换了插件 ") + plugin.id + "（原文件夹已备份到 " +
             plugin.backup + "）";
  }
  return reply;
}

void emit_taken_plugins(EventSink& events, std::span<const TakenPluginReport> taken) {
  if (taken.empty()) return;
  events.emit("npm_taken_plugins", json::write_compact(TakenPluginsPayload{{taken.begin(), taken.end()}}));
}

}  // namespace zyq::npm_runs
