#include "updates/update_npm_step.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "inventory/entry_kinds.h"
#include "net/loggable_address.h"
#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm_profile/npm_lock_entry.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/tree_keys.h"
#include "npm_runs/scriptless_install.h"
#include "platform/file_identity.h"
#include "settling/npm_package_tree.h"
#include "updates/install_scripts.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Whether a group of the profile's own package.json names `name`.
bool named_by_profile(const std::optional<nlohmann::ordered_json>& profile, const std::string& name) {
  if (!profile || !profile->is_object()) return false;
  return std::ranges::any_of(npm::kDependencyGroups, [&](std::string_view group) {
    const auto named = profile->find(std::string(group));
    return named != profile->end() && named->is_object() && named->contains(name);
  });
}

}  // namespace

std::vector<npm_runs::NpmPackageRequest> missing_peers(const npm_profile::NpmPlace& place, const fs::path& new_tree) {
  std::vector<npm_runs::NpmPackageRequest> peers;
  for (const npm_profile::Need& need : npm_profile::unmet_needs(place, new_tree)) {
    if (need.kind != npm_profile::NeedKind::peer || !need.range.is_string()) continue;
    peers.push_back({.name = need.name, .version = need.range.get<std::string>()});
  }
  // A peer on disk that nothing of the profile's own names goes with npm's
  // run unless something else needs it: it is named at the version on
  // disk, which npm then keeps as it is.
  const auto package = npm::read_installed_package(new_tree);
  const auto needs = package ? npm_profile::needs_of(*package) : std::expected<std::vector<npm_profile::Need>, std::string>();
  if (!needs) return peers;
  const auto profile = npm::read_installed_package(place.profile);
  const std::string key = npm_profile::modules_key("", place.name);
  for (const npm_profile::Need& need : *needs) {
    if (need.kind != npm_profile::NeedKind::peer || !need.range.is_string() || named_by_profile(profile, need.name) ||
        std::ranges::any_of(peers, [&](const npm_runs::NpmPackageRequest& peer) { return peer.name == need.name; })) {
      continue;
    }
    for (const std::string& candidate : npm_profile::where_npm_looks(key, need.name, need.kind)) {
      if (!inventory::exists_entry(place.profile / candidate)) continue;
      if (auto version = npm::installed_version(place.profile / candidate); version && !version->empty()) {
        peers.push_back({.name = need.name, .version = std::move(*version)});
      }
      break;
    }
  }
  return peers;
}

Result<void> update_through_npm(const NpmUpdate& update, const LandNewTree& land, EventSink& events) {
  emit_update_progress(events, update.plugin_id, "npm", 92,
                       update.registry.empty()
                           ? std::string("正在执行 npm install（官方源），安装新版本所需的依赖...")
                           : "正在执行 npm install（安装源: " + net::loggable_address(update.registry) +
                                 "），安装新版本所需的依赖...");
  npm_runs::NpmInstallSettings npm = update.npm;
  npm.target_lock = npm_runs::TargetLock::HeldByCaller;
  // The time-out text names one time limit: a stalled npm is not waited
  // for twice.
  npm.after_time_out = npm_runs::AfterTimeOut::GiveUp;

  // Begun before the new tree lands, so that its undo puts the old folder
  // back with everything npm did.
  auto run = npm_runs::ProfileNpmRun::begin(update.place.profile, update.backups, events);
  if (!run) {
    return std::unexpected(
        UpdaterError::other("无法为 npm 安装留存撤销副本，插件未更新: " + format_updater_error(run.error())));
  }
  npm.watch = run->watch();
  const auto undone = [&](const std::string& why) -> Result<void> {
    emit_update_progress(events, update.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
    if (auto put_back = run->undo(); !put_back) {
      return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，" + npm_runs::undo_failure_text(put_back.error()) +
                                                 "；npm: " + why));
    }
    return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，更新已撤销: " + why));
  };
  // npm put a package of its own fetching in the place of the verified one.
  const auto refused = [&]() -> Result<void> {
    emit_update_progress(events, update.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
    const std::string what = "npm 以自行获取的文件替换了已校验的更新包 " + update.place.name + " " + update.version +
                             "，其中的脚本均未运行";
    if (auto put_back = run->undo(); !put_back) {
      return std::unexpected(UpdaterError::other(what + "；" + npm_runs::undo_failure_text(put_back.error())));
    }
    return std::unexpected(UpdaterError::other(what + "，更新已撤销"));
  };
  if (auto landed = land(); !landed) {
    if (auto put_back = run->undo(); !put_back) {
      return std::unexpected(UpdaterError::other(format_updater_error(landed.error()) + "；" +
                                                 npm_runs::undo_failure_text(put_back.error())));
    }
    return std::unexpected(landed.error());
  }
  const fs::path folder = run->profile() / "node_modules" / update.place.name;
  auto landed = platform::file_identity(folder);
  std::vector<settling::PackageEntry> before = settling::package_entries_in(run->profile());
  // A further attempt starts from the profile as it was, so the tree lands
  // again first.
  npm.before_retry = [&, reset = run->attempt_reset()](const std::string& failure) -> std::optional<std::string> {
    if (auto unsettled = reset(failure)) return unsettled;
    if (auto again = land(); !again) return format_updater_error(again.error());
    landed = platform::file_identity(folder);
    before = settling::package_entries_in(run->profile());
    return std::nullopt;
  };

  // npm only places what is missing: no script of anything runs before the
  // package is known to be the tree that landed.
  if (auto installed = npm_runs::place_without_scripts(update.peers, run->profile(), update.registry, npm);
      !installed) {
    return undone(installed.error());
  }
  if (const std::string found = npm::installed_version(folder).value_or(""); found != update.version) {
    return undone("npm 安装后 " + update.place.name + " 的版本为 " + (found.empty() ? "（无）" : found) + "，而非 " +
                  update.version);
  }
  if (!landed || platform::file_identity(folder) != landed) return refused();

  // The install scripts of the package, of what it bundles and of what npm
  // placed, where they stand now.
  std::vector<fs::path> scripted;
  for (const settling::PackagePath& placed :
       npm_runs::placed_between(before, settling::package_entries_in(run->profile()))) {
    if (runs_install_scripts(run->profile() / placed)) scripted.push_back(run->profile() / placed);
  }
  if (runs_install_scripts(folder)) scripted.insert(scripted.begin(), folder);
  if (!scripted.empty()) {
    emit_update_progress(events, update.plugin_id, "npm", 94, "正在执行 npm rebuild，运行安装脚本...");
    if (auto built = npm_runs::run_install_scripts_of(scripted, run->profile(), npm); !built) {
      return undone(built.error());
    }
  }
  auto taken = run->finish();
  if (!taken) return std::unexpected(taken.error());
  npm_runs::emit_taken_plugins(events, *taken);
  return {};
}

Result<void> update_in_profile(const VerifiedUpdate& update, const npm_profile::NpmPlace& place,
                               const std::string& needed, std::optional<folder_tools::StagedReplace>& staged,
                               EventSink& events) {
  const UpdateRun& run = update.run;
  const std::string& id = run.plugin.manifest.id;
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Info,
                        "[update_plugin] " + id + " 的新版本需要 npm 安装: " + needed);
  auto source = npm_runs::install_source_of(run.settings.install_registry);
  if (!source) return std::unexpected(source.error());
  // The plugin's own folder is replaced on purpose: never named as taken,
  // whatever the backup setting.
  npm_runs::TakenPluginBackups backups{.root = npm_runs::taken_backup_root(run.settings, place.profile),
                                       .kept_by_caller = {update.folder}};
  const NpmUpdate npm_update{.plugin_id = id,
                             .place = place,
                             .version = update.recorded,
                             .peers = missing_peers(place, staged->tree()),
                             .registry = std::move(*source),
                             .npm = run.npm,
                             .backups = std::move(backups)};
  // The undo copy is made of the profile as it stands, without a tree
  // beside the folder: the tree is built again once it is made.
  staged.reset();
  const LandNewTree land = [&]() -> Result<void> {
    auto tree = build_new_tree(update.tree, Report::quiet, events);
    if (!tree) return std::unexpected(std::move(tree.error()));
    // The folder the undo put back before a further attempt is another
    // folder than the one the run began with.
    npm_profile::RecordsJournal landing = npm_profile::journal_for(npm_profile::FolderChange::update, update.folder);
    landing.installed = update.journal.installed;
    auto swapped = swap_in_new_tree(update.folder, *tree, landing, update.sources);
    if (!swapped && swapped.error().folder_swapped) {
      return std::unexpected(
          UpdaterError::other("无法写入 npm 记录，更新已撤销: " + format_updater_error(swapped.error().error)));
    }
    if (!swapped) return std::unexpected(std::move(swapped.error().error));
    return {};
  };
  return update_through_npm(npm_update, land, events);
}

}  // namespace zyq::updates
