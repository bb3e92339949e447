// The plugin folders of a profile that an npm run of ours would remove or
// replace unseen: npm lays out node_modules as its own files describe the
// tree, so a plugin copied in by hand, or one an offline pack put back that
// npm's files leave out, goes at its next install. Each is kept as a listed
// backup before npm runs, and named afterwards.
#pragma once

#include <chrono>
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

namespace zyq::updates {

// A plugin folder kept before an npm run.
struct TakenPlugin {
  // The plugin's id as the scan lists it.
  std::string id;
  std::filesystem::path folder;
  // The folder itself when it was kept: npm puts a package it replaces into
  // a new folder.
  std::optional<platform::FileIdentity> identity;
  std::filesystem::path backup;
};

// Where those backups go: the backup root of the settings' plugin folder,
// or the profile's own when no plugin folder is set.
std::filesystem::path taken_backup_root(const AppConfig& settings, const std::filesystem::path& profile);

// Before an npm run in `profile` that installs the packages `installing`
// (their folders change on purpose): every plugin folder the scan lists in
// the profile's node_modules that npm would remove or replace is copied
// whole into `backup_root`, named as the program's backups are, with npm's
// records of it beside the copy. npm keeps a folder that its files name as
// it is: the profile's package.json names it by a registry range its version
// meets, and package-lock.json, when there is one, names that version at its
// place; when every listed folder is named so, nothing else runs. For the
// rest npm itself answers, through `npm query` (the disk and npm's files
// only; no registry, no script): what it marks extraneous it prunes, what it
// marks invalid it fetches anew. When npm gives no answer within
// `time_limit`, each of those folders is kept all the same.
// The caller holds the profile's install lock. A backup that fails is the
// error, and npm must not run then.
Result<std::vector<TakenPlugin>> keep_plugins_npm_would_take(const std::filesystem::path& profile,
                                                             const std::filesystem::path& backup_root,
                                                             std::span<const std::string> installing,
                                                             std::chrono::milliseconds time_limit);

// What npm did to a kept plugin, for the reply and the page.
struct TakenPluginReport {
  std::string id;
  // "removed" (the folder is gone) or "replaced" (another folder stands in
  // its place).
  std::string change;
  std::string backup;

  bool operator==(const TakenPluginReport&) const = default;
};

// After the run: the kept plugins npm removed or replaced; one it left as
// it was is not named (its backup stays listed all the same).
std::vector<TakenPluginReport> what_npm_took(std::span<const TakenPlugin> kept);

// The reply `reply` naming them after it: "{reply}；npm 移除了插件 A（原文件夹已
// 备份到 B）；npm 替换了插件 C（…）"; the reply as it is for none.
std::string with_taken_plugins(std::string reply, std::span<const TakenPluginReport> taken);

// The event "npm_taken_plugins" ({"plugins": [reports]}) that the page
// shows; nothing is emitted for none.
void emit_taken_plugins(EventSink& events, std::span<const TakenPluginReport> taken);

}  // namespace zyq::updates

template <>
struct zyq::json::Record<zyq::updates::TakenPluginReport> {
  using S = zyq::updates::TakenPluginReport;
  static constexpr std::string_view name = "TakenPluginReport";
  static constexpr auto fields = std::make_tuple(required("id", &S::id), required("change", &S::change),
                                                 required("backup", &S::backup));
};
