// The plugin folders of a profile that an npm run of ours took away. npm
// lays out node_modules as it sees fit: it prunes what its files do not
// name, replaces what it finds wanting (a missing program file, a peer it
// does not keep) and puts in what the new packages need. What it did is
// read from the disk afterwards, never foretold: every plugin folder the
// scan listed before the run that is gone, or is another folder, is kept
// as a listed backup with all its files, and named.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "model/updater_error.h"
#include "platform/file_identity.h"

namespace zyq::npm_runs {

// A plugin folder the scan listed in a profile before an npm run.
struct ListedPlugin {
  // The plugin's id as the scan lists it.
  std::string id;
  std::filesystem::path folder;
  // The real folder it stood for (a link resolved) and its identity: npm
  // puts a package it replaces into a new folder.
  std::filesystem::path real;
  std::optional<platform::FileIdentity> identity;
};

// The real path `path` stands for, its links resolved; none when it does
// not exist.
std::optional<std::filesystem::path> real_path_of(const std::filesystem::path& path);

// The plugin folders the scan lists in `profile` (a real path) that an npm
// run there could take: those inside the profile, links included.
std::vector<ListedPlugin> plugins_listed_in(const std::filesystem::path& profile);

// What npm did to a listed plugin, for the reply and the page.
struct TakenPluginReport {
  std::string id;
  // "removed" (the folder is gone) or "replaced" (another folder stands in
  // its place).
  std::string change;
  std::string backup;

  bool operator==(const TakenPluginReport&) const = default;
};

// A listed plugin that is gone or another folder now, and what it was.
struct TakenPlugin {
  const ListedPlugin* listed;
  std::string change;
};

// Of `before`, those npm removed or replaced.
std::vector<TakenPlugin> plugins_npm_took(std::span<const ListedPlugin> before);

// Where the backups of what npm took go: the backup root of the settings'
// plugin folder, or the profile's own when no plugin folder is set.
std::filesystem::path taken_backup_root(const AppConfig& settings, const std::filesystem::path& profile);

// The reply `reply` naming them after it: "{reply}；npm 移除了插件 A（原文件夹已
// 备份到 B）；npm 替换了插件 C（…）"; the reply as it is for none.
std::string with_taken_plugins(std::string reply, std::span<const TakenPluginReport> taken);

// The event "npm_taken_plugins" ({"plugins": [reports]}) that the page
// shows; nothing is emitted for none.
void emit_taken_plugins(EventSink& events, std::span<const TakenPluginReport> taken);

}  // namespace zyq::npm_runs

template <>
struct zyq::json::Record<zyq::npm_runs::TakenPluginReport> {
  using S = zyq::npm_runs::TakenPluginReport;
  static constexpr std::string_view name = "TakenPluginReport";
  static constexpr auto fields = std::make_tuple(required("id", &S::id), required("change", &S::change),
                                                 required("backup", &S::backup));
};
