// One plugin's update run: download the archive its last check found,
// verify it, ask the maker whether it fits, and put the new files in place.
#pragma once

#include <string>
#include <string_view>

#include "model/app_config.h"
#include "model/event_sink.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "npm_runs/npm_install.h"

namespace zyq::updates {

// The refusal while the product runs and the user has not chosen to go on.
inline constexpr std::string_view kProductRunningRefusal =
    "检测到 ZYQ 桌面端正在运行。ZYQ 运行时会锁定插件目录，直接更新会失败。请先关闭 ZYQ 桌面端，或在前端确认弹窗中选择「仍要继续（不推荐）」。";

struct UpdateRun {
  // Copies taken from the program's state at the start of the run.
  AppConfig settings;
  PluginInfo plugin;
  // Where the compatibility check goes, and whether archives may come over
  // loopback http.
  net::Endpoints endpoints;
  // How npm runs when the new version of a plugin in an npm profile needs
  // packages npm must install: as the install command runs it.
  npm_runs::NpmInstallSettings npm;
};

// Emits `update_progress` with the plugin id, phase, percent and message.
void emit_update_progress(EventSink& events, const std::string& plugin_id, const std::string& phase,
                          std::uint8_t percent, const std::string& message);

// Emits the report that ends a failed update: phase "failed", percent 100 and
// the failure's display text, the same text the update's caller receives.
void emit_update_failure(EventSink& events, const std::string& plugin_id, const UpdaterError& error);

// Runs the update and returns the new version. The archive goes into a
// private temporary folder; the plugin folder is copied beside itself, the
// archive extracted over the copy and the version written there, and only
// then the two are swapped in one rename, so any failure or a kill leaves
// the installed folder as it was. The folder is claimed for the whole run;
// the profile's install lock is held from the staging copy until npm's
// records of the plugin name the new version. What the files record is the
// version the archive's package.json names, else the new version without
// its leading "v"; a run that cannot write the journal of npm's records
// stops before the folder changes. The steps every update shares (the
// claim, the download, the digest, the compatibility, the identity and the
// version) come first; the verified archive then goes one of the ways
// (verified_update.h): one swap; inside the profile's npm run, which then
// only adds what the new version needs (update_npm_step.h); or, for a
// plugin folder that is a project of its own, npm's install of the new
// version beside it (plain_folder_update.h). A plugin folder outside any
// profile that is a link is updated behind it. The plugin itself is never
// fetched by name: what lands is the archive downloaded here.
// An archive without an expected digest is fetched over https only.
Result<std::string> run_plugin_update(const UpdateRun& run, EventSink& events);

}  // namespace zyq::updates
