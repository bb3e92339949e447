#include "updates/update_npm_step.h"

#include <utility>
#include <vector>

#include "net/loggable_address.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/npm_tree.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// The peers the new version needs that are not where npm looks at a
// version their range accepts. The program's npm runs with
// --legacy-peer-deps, which installs no peers, so they are named beside the
// package in npm's run. Optional peers, and peers named otherwise than by a
// registry's range, npm would not install either.
std::vector<NpmPackageRequest> missing_peers(const NpmUpdate& update, const fs::path& new_tree) {
  std::vector<NpmPackageRequest> peers;
  for (const npm_profile::Need& need : npm_profile::unmet_needs(update.place, new_tree)) {
    if (need.kind != npm_profile::NeedKind::peer || !need.range.is_string()) continue;
    peers.push_back({.name = need.name, .version = need.range.get<std::string>()});
  }
  return peers;
}

std::string installed_version(const fs::path& folder) {
  const auto package = npm_profile::read_installed_package(folder);
  if (!package) return {};
  const auto version = package->find("version");
  return version != package->end() && version->is_string() ? version->get<std::string>() : std::string();
}

}  // namespace

Result<void> update_through_npm(const NpmUpdate& update, StagedReplace new_tree, EventSink& events) {
  emit_update_progress(events, update.plugin_id, "npm", 92,
                       update.registry.empty()
                           ? std::string("正在执行 npm install（官方源），安装新版本所需的依赖...")
                           : "正在执行 npm install（安装源: " + net::loggable_address(update.registry) +
                                 "），安装新版本所需的依赖...");
  // The peers are weighed before npm runs, and npm installs them with the
  // package in one run, so that the run succeeds or fails whole.
  std::vector<NpmPackageRequest> packages = {{.name = update.place.name, .version = update.version}};
  for (NpmPackageRequest& peer : missing_peers(update, new_tree.tree())) packages.push_back(std::move(peer));
  // npm brings the new version itself, so the staged tree has served. It
  // goes before the undo copy of node_modules is made, which would
  // otherwise put it back there at the next start after a kill.
  { const StagedReplace served = std::move(new_tree); }
  NpmInstallSettings npm = update.npm;
  npm.target_lock = TargetLock::HeldByCaller;
  // The time-out text names one time limit: a stalled npm is not waited
  // for twice.
  npm.after_time_out = AfterTimeOut::GiveUp;

  auto run = ProfileNpmRun::begin(update.place.profile, update.backups);
  if (!run) {
    return std::unexpected(
        UpdaterError::other("无法为 npm 安装留存撤销副本，插件未更新: " + format_updater_error(run.error())));
  }
  const auto undone = [&](const std::string& why) -> Result<void> {
    emit_update_progress(events, update.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
    if (auto put_back = run->undo(); !put_back) {
      return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，" + undo_failure_text(put_back.error()) +
                                                 "；npm: " + why));
    }
    return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，更新已撤销: " + why));
  };
  if (auto installed = install_npm_packages(packages, run->profile(), update.registry, npm); !installed) {
    return undone(installed.error());
  }
  const fs::path folder = run->profile() / "node_modules" / update.place.name;
  if (const std::string found = installed_version(folder); found != update.version) {
    return undone("npm 安装后 " + update.place.name + " 的版本为 " + (found.empty() ? "（无）" : found) + "，而非 " +
                  update.version);
  }
  auto taken = run->finish();
  if (!taken) return std::unexpected(taken.error());
  emit_taken_plugins(events, *taken);
  return {};
}

}  // namespace zyq::updates
