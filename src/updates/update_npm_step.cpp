#include "updates/update_npm_step.h"

#include <utility>
#include <vector>


#include "diagnostics/log.h"
#include "net/loggable_address.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/registry_range.h"
#include "text/path_text.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

std::string folder_version(const fs::path& folder) {
  const auto package = npm_profile::read_installed_package(folder);
  if (!package || !package->contains("version") || !package->at("version").is_string()) return {};
  return package->at("version").get<std::string>();
}

// Whether a package that `range` accepts is where npm looks for what the
// package in `folder` needs: in its own node_modules, then in the profile's.
bool found_where_npm_looks(const fs::path& folder, const fs::path& profile, const std::string& name,
                           const npm_profile::RegistryRange& range) {
  for (const fs::path& modules : {folder / "node_modules", profile / "node_modules"}) {
    const auto package = npm_profile::read_installed_package(modules / name);
    if (!package) continue;
    const std::string version = folder_version(modules / name);
    const auto read = npm_profile::npm_read_version(version);
    return read && npm_profile::range_accepts(range, *read);
  }
  return false;
}

// The peers of the package at `place` that are not where npm looks at a
// version their range accepts, each with its range. The program's npm runs
// with --legacy-peer-deps, which installs no peers, so they are named
// beside the package in npm's run. Peers marked optional, and those named
// otherwise than by a registry's range, npm would not install either.
std::vector<std::pair<std::string, std::string>> missing_peers(const npm_profile::NpmPlace& place) {
  const fs::path folder = place.profile / "node_modules" / place.name;
  const auto package = npm_profile::read_installed_package(folder);
  std::vector<std::pair<std::string, std::string>> missing;
  if (!package || !package->contains("peerDependencies") || !package->at("peerDependencies").is_object()) {
    return missing;
  }
  const auto optional = [&](const std::string& name) {
    const auto meta = package->find("peerDependenciesMeta");
    if (meta == package->end() || !meta->is_object() || !meta->contains(name)) return false;
    const auto& entry = meta->at(name);
    return entry.is_object() && entry.value("optional", false) == true;
  };
  for (const auto& [name, wanted] : package->at("peerDependencies").items()) {
    if (!wanted.is_string() || optional(name)) continue;
    const auto range = npm_profile::parse_registry_range(wanted.get_ref<const std::string&>());
    if (!range || found_where_npm_looks(folder, place.profile, name, *range)) continue;
    missing.emplace_back(name, wanted.get<std::string>());
  }
  return missing;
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
  for (auto& [peer, range] : missing_peers(place)) packages.push_back({.name = peer, .version = range});
  NpmInstallSettings npm = step.npm;
  npm.target_lock = TargetLock::HeldByCaller;
  // The time-out text names one time limit: a stalled npm is not waited
  // for twice.
  npm.after_time_out = AfterTimeOut::GiveUp;
  if (auto installed = install_npm_packages(packages, stage.path(), step.registry, npm); !installed) {
    emit_update_progress(events, step.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
    return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，更新已撤销: " + installed.error()));
  }
  if (auto placed = stage.put_in_place(); !placed) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "无法将 npm 安装副本放入 " + text::path_text(stage.path().parent_path()) + ": " +
            format_updater_error(placed.error()));
    return std::unexpected(
        UpdaterError::other("npm 安装已完成，但未能放入配置，插件未更新: " + format_updater_error(placed.error())));
  }
  return {};
}

}  // namespace zyq::updates
