#include "updates/plain_folder_update.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm/npm_texts.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_tree.h"
#include "npm_runs/landed_packages.h"
#include "npm_runs/scriptless_install.h"
#include "settling/kept_old_folder.h"
#include "settling/npm_package_tree.h"
#include "updates/bundled_in_lock.h"
#include "updates/install_scripts.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using settling::PackagePath;

constexpr std::string_view kTopModules = "node_modules/";

// The name of a package entry at the top of node_modules; none for one
// nested below another package.
std::optional<std::string> top_name(const PackagePath& path) {
  if (!path.starts_with(kTopModules)) return std::nullopt;
  const std::string name = path.substr(kTopModules.size());
  if (name.find("/node_modules/") != std::string::npos) return std::nullopt;
  return name;
}

// The packages among `placed` named for the reply: each at the top of
// node_modules, with the range or address the new version's package.json gives it
// where it names it (as npm's report names a package), else the last name
// of each.
std::string names_of(const std::vector<PackagePath>& placed, const fs::path& tree) {
  std::vector<std::string> named;
  const auto package = npm::read_installed_package(tree);
  const auto needs = package ? npm_profile::needs_of(*package) : std::expected<std::vector<npm_profile::Need>, std::string>();
  for (const PackagePath& path : placed) {
    const auto name = top_name(path);
    if (!name) continue;
    std::string text = *name;
    if (needs) {
      const auto need = std::ranges::find_if(*needs, [&](const npm_profile::Need& n) { return n.name == *name; });
      if (need != needs->end() && need->range.is_string()) text += "@" + need->range.get<std::string>();
    }
    named.push_back(std::move(text));
  }
  if (named.empty()) {
    for (const PackagePath& path : placed) named.push_back(path.substr(path.rfind(kTopModules) + kTopModules.size()));
  }
  std::string names;
  for (const std::string& name : named) names += (names.empty() ? "" : "、") + name;
  return names;
}

UpdaterError dependencies_failed(const std::string& names, const std::string& failure) {
  if (names.empty()) return UpdaterError::other("新版本的依赖未能安装，更新已撤销: " + failure);
  return UpdaterError::other("新版本新增的依赖 " + names + " 未能安装，更新已撤销: " + failure);
}

// The install scripts `npm install` in the folder runs, in the two steps
// they run in: those of what npm placed, then the plugin's own with those of
// what it carries in its archive (which npm did not place: they came with
// the verified files).
struct Scripts {
  std::vector<PackagePath> placed;
  std::vector<PackagePath> bundled;
  bool own = false;

  bool any() const { return own || !placed.empty() || !bundled.empty(); }
};

Scripts scripts_in(const fs::path& tree, const std::vector<settling::PackageEntry>& entries,
                   const std::set<PackagePath>& placed) {
  Scripts scripts{.own = has_own_install_script(tree)};
  const std::set<std::string> bundled = bundled_names(tree);
  for (const settling::PackageEntry& entry : entries) {
    if (entry.is_link || !has_own_install_script(tree / entry.path)) continue;
    if (placed.contains(entry.path)) {
      scripts.placed.push_back(entry.path);
      continue;
    }
    const bool in_bundle = std::ranges::any_of(bundled, [&](const std::string& name) {
      const std::string top = std::string(kTopModules) + name;
      return entry.path == top || settling::lies_below(entry.path, top);
    });
    if (in_bundle) scripts.bundled.push_back(entry.path);
  }
  return scripts;
}

std::vector<fs::path> paths_in(const fs::path& folder, const std::vector<PackagePath>& packages) {
  std::vector<fs::path> paths;
  for (const PackagePath& package : packages) paths.push_back(folder / package);
  return paths;
}

// The scripts run where the new tree now stands; when one fails, the kept
// old folder comes back.
Result<void> run_scripts(const VerifiedUpdate& update, const Scripts& scripts, EventSink& events) {
  const std::string& id = update.run.plugin.manifest.id;
  const fs::path& folder = update.folder;
  npm_runs::NpmInstallSettings npm = update.run.npm;
  npm.after_time_out = npm_runs::AfterTimeOut::GiveUp;
  // What failed, as the reply says it once the old folder is back, and as
  // it begins when it is not.
  std::optional<UpdaterError> failed;
  std::string not_restored;
  std::string npm_report;
  if (!scripts.placed.empty()) {
    emit_update_progress(events, id, "npm", 94, "正在执行 npm rebuild，运行新增依赖的安装脚本...");
    if (auto built = npm_runs::run_install_scripts_of(paths_in(folder, scripts.placed), folder, npm); !built) {
      const std::string names = names_of(scripts.placed, folder);
      failed = dependencies_failed(names, built.error());
      not_restored = "新版本新增的依赖 " + names + " 未能安装";
      npm_report = built.error();
    }
  }
  if (!failed && (scripts.own || !scripts.bundled.empty())) {
    emit_update_progress(events, id, "npm", 94, "正在执行 npm rebuild，运行插件的安装脚本...");
    // npm never picks a bundled package by its own path: naming the plugin
    // runs the scripts of what it bundles with its own.
    if (auto built = npm_runs::run_install_scripts_of({folder}, folder, npm); !built) {
      not_restored = "插件 " + id + " 的安装脚本运行失败";
      failed = UpdaterError::other(not_restored + "，更新已撤销: " + built.error());
      npm_report = built.error();
    }
  }
  if (!failed) return {};
  emit_update_progress(events, id, "rollback", 95, "依赖安装失败，正在回滚...");
  auto restored = settling::put_kept_old_back(folder);
  if (!restored) {
    return std::unexpected(UpdaterError::other(not_restored + "，旧版本未能恢复: " +
                                               format_updater_error(restored.error()) + "；npm: " + npm_report));
  }
  failed->payload += settling::kept_aside_note(*restored);
  return std::unexpected(std::move(*failed));
}

}  // namespace

bool npm_installs_plugin_folder(const fs::path& folder, const fs::path& new_tree) {
  const auto package = npm::read_installed_package(new_tree);
  if (!package || !package->is_object()) return false;
  if (npm_profile::is_real_folder(folder / "node_modules")) return true;
  const auto needs = npm_profile::needs_of(*package);
  return (needs && !needs->empty()) || runs_install_scripts(new_tree);
}

Result<void> update_plugin_folder(const VerifiedUpdate& update, std::optional<folder_tools::StagedReplace>& staged,
                                  EventSink& events) {
  const UpdateRun& run = update.run;
  const std::string& id = run.plugin.manifest.id;
  auto source = npm_runs::install_source_of(run.settings.install_registry);
  if (!source) return std::unexpected(source.error());
  emit_update_progress(events, id, "npm", 92, "正在执行 npm install，安装新版本的依赖...");
  npm_runs::NpmInstallSettings npm = run.npm;
  npm.target_lock = npm_runs::TargetLock::HeldByCaller;
  // The time-out text names one time limit: a stalled npm is not waited
  // for twice.
  npm.after_time_out = npm_runs::AfterTimeOut::GiveUp;
  const fs::path tree = staged->tree();
  // npm keeps what the archive carries in its node_modules as it stands.
  if (auto recorded = record_bundled_in_lock(tree); !recorded) return std::unexpected(recorded.error());
  // What stood in the tree before npm: the old node_modules and what the
  // archive carries in it.
  std::vector<settling::PackageEntry> before = settling::package_entries_in(tree);
  // A further attempt starts from the tree as it was built.
  npm.before_retry = [&](const std::string&) -> std::optional<std::string> {
    if (auto again = build_new_tree_again(update.tree, *staged); !again) return format_updater_error(again.error());
    if (auto recorded = record_bundled_in_lock(tree); !recorded) return format_updater_error(recorded.error());
    before = settling::package_entries_in(tree);
    return std::nullopt;
  };
  const auto refused = [&](const std::string& names, const std::string& failure) {
    emit_update_progress(events, id, "rollback", 95, "依赖安装失败，正在回滚...");
    return std::unexpected(dependencies_failed(names, failure));
  };
  if (auto installed = npm_runs::place_without_scripts({}, tree, *source, npm, npm::InstallPeers::as_configured);
      !installed) {
    return refused(npm::package_npm_could_not_get(installed.error()).value_or(""), installed.error());
  }
  const std::vector<settling::PackageEntry> after = settling::package_entries_in(tree);
  const std::vector<PackagePath> placed = npm_runs::placed_between(before, after);
  const std::set<PackagePath> placed_set(placed.begin(), placed.end());
  if (auto landed = npm_runs::check_landed_packages(
          tree, [&](const settling::PackageEntry& entry) { return !placed_set.contains(entry.path); });
      !landed) {
    return refused(names_of(placed, tree), landed.error());
  }

  const Scripts scripts = scripts_in(tree, after, placed_set);
  const OldFolder old = scripts.any() ? OldFolder::kept : OldFolder::removed;
  if (auto swapped = swap_in_new_tree(update.folder, *staged, update.journal, update.sources, old); !swapped) {
    return std::unexpected(std::move(swapped.error().error));
  }
  if (old == OldFolder::removed) return {};
  if (auto finished = run_scripts(update, scripts, events); !finished) return finished;
  // The update is done once the kept folder goes; until then the next
  // start would put it back.
  if (auto dropped = settling::drop_kept_old(update.folder); !dropped) {
    // Without a kept folder of ours there is nothing to put back.
    if (!settling::kept_old_waits(update.folder)) return std::unexpected(std::move(dropped.error()));
    const std::string why = format_updater_error(dropped.error());
    auto restored = settling::put_kept_old_back(update.folder);
    if (!restored) {
      return std::unexpected(UpdaterError::other("无法移除留存的旧版本，下次启动时将恢复旧版本: " + why));
    }
    return std::unexpected(
        UpdaterError::other("无法移除留存的旧版本，更新已撤销: " + why + settling::kept_aside_note(*restored)));
  }
  return {};
}

}  // namespace zyq::updates
