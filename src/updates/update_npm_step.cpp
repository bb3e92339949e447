#include "updates/update_npm_step.h"

#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "net/loggable_address.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/npm_tree.h"
#include "platform/file_identity.h"
#include "text/path_text.h"
#include "updates/npm_taken_plugins.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// The peers the package at `place` needs that are not where npm looks at a
// version their range accepts. The program's npm runs with
// --legacy-peer-deps, which installs no peers, so they are named beside the
// package in npm's run. Optional peers, and peers named otherwise than by a
// registry's range, npm would not install either.
std::vector<NpmPackageRequest> missing_peers(const npm_profile::NpmPlace& place) {
  std::vector<NpmPackageRequest> peers;
  for (const npm_profile::Need& need : npm_profile::unmet_needs(place)) {
    if (need.kind != npm_profile::NeedKind::peer || !need.range.is_string()) continue;
    peers.push_back({.name = need.name, .version = need.range.get<std::string>()});
  }
  return peers;
}

}  // namespace

Result<void> run_npm_step(const NpmStep& step, NpmStage& stage, EventSink& events) {
  emit_update_progress(events, step.plugin_id, "npm", 92,
                       step.registry.empty()
                           ? std::string("正在执行 npm install（官方源），安装新版本所需的依赖...")
                           : "正在执行 npm install（安装源: " + net::loggable_address(step.registry) +
                                 "），安装新版本所需的依赖...");
  const npm_profile::NpmPlace place{.profile = stage.path(), .name = step.name};
  Result<void> prepared = stage.fill(step.name);
  if (prepared) prepared = npm_profile::record_npm_update(place, step.installed);
  if (!prepared) {
    return std::unexpected(
        UpdaterError::other("无法为 npm 安装准备配置副本，插件未更新: " + format_updater_error(prepared.error())));
  }

  // The peers are weighed from the new folder before npm runs, and npm
  // installs them with the package in one run, so that the run succeeds or
  // fails whole.
  std::vector<NpmPackageRequest> packages = {{.name = step.name, .version = step.version}};
  for (NpmPackageRequest& peer : missing_peers(place)) packages.push_back(std::move(peer));
  NpmInstallSettings npm = step.npm;
  npm.target_lock = TargetLock::HeldByCaller;
  // The time-out text names one time limit: a stalled npm is not waited
  // for twice.
  npm.after_time_out = AfterTimeOut::GiveUp;

  // What npm would take of the profile's other plugins is weighed where the
  // scan reads them, in the profile; npm then acts on their copies, so what
  // it did is read from those, before the copy takes the profile's place.
  std::vector<std::string> installing;
  for (const NpmPackageRequest& package : packages) installing.push_back(package.name);
  const fs::path profile = stage.path().parent_path();
  auto kept = keep_plugins_npm_would_take(profile, step.backup_root, installing, npm.time_limit);
  if (!kept) return std::unexpected(kept.error());
  for (TakenPlugin& plugin : *kept) {
    plugin.folder = stage.path() / plugin.folder.lexically_relative(profile);
    plugin.identity = platform::file_identity(plugin.folder);
  }

  if (auto installed = install_npm_packages(packages, stage.path(), step.registry, npm); !installed) {
    emit_update_progress(events, step.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
    return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，更新已撤销: " + installed.error()));
  }
  const std::vector<TakenPluginReport> taken = what_npm_took(*kept);
  if (auto placed = stage.put_in_place(); !placed) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "无法将 npm 安装副本放入 " + text::path_text(stage.path().parent_path()) + ": " +
            format_updater_error(placed.error()));
    return std::unexpected(
        UpdaterError::other("npm 安装已完成，但未能放入配置，插件未更新: " + format_updater_error(placed.error())));
  }
  emit_taken_plugins(events, taken);
  return {};
}

}  // namespace zyq::updates
