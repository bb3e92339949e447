/*
 * Installs an npm plugin into a profile and uninstalls a scanned plugin, reporting progress
 * through an `EventSink`. `install_plugin` trims and checks the name, checks the target and the
 * registry, takes the install lock, and runs the install once; installable names go through
 * `run_npm_once`, and any plugins it displaced are reported. `uninstall_plugin` finds the plugin,
 * refuses the agent core and folders outside the configured places, claims the folder, and backs
 * it up and removes it together with its npm records. It then rescans and, unless the catalog
 * signature check failed, merges catalog metadata into the result.
 */
#include "updates/install_uninstall.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "catalog/merge_catalog_metadata.h"
#include "diagnostics/error_stream.h"
#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "folder_tools/folder_claims.h"
#include "folder_tools/install_lock.h"
#include "inventory/agent_core_entry.h"
#include "inventory/find_plugin.h"
#include "inventory/folder_containment.h"
#include "inventory/plugin_folder_claim.h"
#include "inventory/plugin_scan.h"
#include "inventory/scan_places.h"
#include "json/json.h"
#include "model/api_client.h"
#include "net/address_prefix.h"
#include "net/loggable_address.h"
#include "npm/npm_texts.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "npm_runs/package_names.h"
#include "npm_runs/profile_npm_run.h"
#include "platform/known_folders.h"
#include "text/path_text.h"
#include "text/unicode_text.h"
#include "updates/settings_record_sources.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using npm_profile::BeginJournal;
using npm_profile::FolderChange;
using npm_profile::FolderChangeOutcome;
using npm_profile::RecordSources;
using npm_profile::change_folder_with_records;
using npm_profile::install_target_of;
using npm_profile::journal_for;
using npm_profile::npm_place_of;
using npm_profile::records_not_written;
using npm_profile::save_records_beside;

// Plain `nlohmann::json` sorts object keys, so the payload reads message, npm_name, phase.
void emit_install_progress(EventSink& events, const std::string& name, std::string_view phase,
                           const std::string& message) {
  // A generic object: its keys come out in sorted order.
  events.emit("install_progress",
              json::write_compact(nlohmann::json{{"message", message}, {"npm_name", name}, {"phase", std::string(phase)}}));
}

bool may_remove(const AppConfig& settings, const fs::path& folder) {
  // Removal is allowed only for folders below the plugin directory or below one of the scanned
  // plugin places.
  if (inventory::lies_below(folder, settings.plugin_directory)) return true;
  const auto places = inventory::plugin_places(settings);
  return std::ranges::any_of(places, [&](const std::string& place) { return inventory::lies_below(folder, place); });
}

// Backs the folder up and removes it, and with it what npm records of it
// in its profile, or npm's next install there would bring it back. The
// records are kept beside the backup, so restoring it restores them too.
// npm installs into the profile wait meanwhile.
Result<void> remove_with_npm_records(const fs::path& root, const fs::path& folder, std::string_view plugin_id,
                                     const RecordSources& sources, EventSink& events) {
  const auto profile = install_target_of(folder);
  // When the folder has no npm profile, the result holds no lock and the removal proceeds
  // unlocked.
  const auto held = folder_tools::lock_install_target_of(profile);
  if (!held) return std::unexpected(held.error());
  // Interrupted earlier npm runs in the profile are settled before the folder changes, so their
  // leftovers are not mixed with this removal.
  if (auto settled = npm_runs::settle_earlier_npm_runs(profile, events); !settled) return std::unexpected(settled.error());
  // The records are saved, and the journal says they go, before the folder
  // does: a run stopped after that leaves the next start to finish.
  const auto place = npm_place_of(folder);
  const FolderChangeOutcome removed =
      change_folder_with_records(folder, journal_for(FolderChange::uninstall, folder), sources, [&](const BeginJournal& begin) {
        auto backup = folder_tools::backup_then_remove(root, folder, plugin_id, [&](const fs::path& made) {
          // Records are saved beside the backup only when the folder has an npm place; `begin()`
          // writes the journal after that, and the folder is removed only once it succeeds.
          if (place) save_records_beside(made, *place);
          return begin();
        });
        return backup ? Result<void>() : std::unexpected(std::move(backup.error()));
      });
  // A folder failure is returned as is. A records failure happens after the folder has gone, so
  // its message says the folder was already removed.
  if (!removed.folder) return removed.folder;
  if (!removed.records) return std::unexpected(records_not_written("插件目录已移除", removed.records.error()));
  return {};
}

}  // namespace

PackageInstaller standard_package_installer() {
  // The caller already holds the target lock (`install_plugin` takes it before running), so the
  // npm run is told not to take it again.
  return [](std::string_view name, const fs::path& target, std::string_view registry, const npm_runs::AttemptReset& before_retry,
            const npm::NpmWatch& watch) {
    return npm_runs::install_npm_package(
        name, target, registry, std::nullopt,
        {.target_lock = npm_runs::TargetLock::HeldByCaller, .before_retry = before_retry, .watch = watch});
  };
}

Result<std::string> install_plugin(const AppConfig& settings, std::string_view npm_name,
                                   const std::string& target_dir, EventSink& events,
                                   const PackageInstaller& installer) {
  // Surrounding white space is trimmed before the name is checked, so a name of only white space
  // is rejected as empty.
  const std::string name(text::trim_white_space(npm_name));
  if (name.empty()) return std::unexpected(UpdaterError::other("npm 包名为空"));
  if (auto usable = npm_runs::check_install_target(target_dir); !usable) return std::unexpected(usable.error());
  auto source = npm_runs::install_source_of(settings.install_registry);
  if (!source) return std::unexpected(source.error());
  const std::string& registry = *source;
  // npm lays the whole profile out anew: it runs there through the one way
  // of our npm runs, with no other npm run in the profile until it ends.
  const fs::path target(target_dir);
  auto held = folder_tools::lock_install_target(target);
  if (!held) return std::unexpected(UpdaterError::other("无法锁定安装目录: " + format_updater_error(held.error())));
  const auto install = [&](const fs::path& profile, const npm_runs::AttemptReset& before_retry,
                           const npm::NpmWatch& watch) {
    emit_install_progress(events, name, "starting", "准备安装 " + name + " ...");
    emit_install_progress(events, name, "installing",
                          registry.empty() ? std::string("正在执行 npm install（官方源），可能需要 1-3 分钟...")
                                           : "正在执行 npm install（安装源: " + net::loggable_address(registry) +
                                                 "），可能需要 1-3 分钟...");
    // After npm succeeds, the package now in the profile must carry the requested name.
    if (auto installed = installer(name, profile, registry, before_retry, watch); !installed) return installed;
    return npm_runs::check_installed_package_name(profile, name);
  };
  std::vector<npm_runs::TakenPluginReport> taken;
  // Installable names run once through `run_npm_once`, which backs up plugins the run displaces
  // into the taken-backup root. Other names go straight to the installer with an empty retry reset
  // and watch.
  if (npm::is_installable_npm_name(name)) {
    auto ran = npm_runs::run_npm_once(target, {.root = npm_runs::taken_backup_root(settings, target)}, events, install);
    if (!ran) return std::unexpected(ran.error());
    taken = std::move(*ran);
  } else if (auto refused = install(target, {}, {}); !refused) {
    // A name npm cannot be given is refused before npm starts: nothing to undo.
    return std::unexpected(UpdaterError::other(refused.error()));
  }
  npm_runs::emit_taken_plugins(events, taken);
  emit_install_progress(events, name, "done", "安装完成");
  return npm_runs::with_taken_plugins("已安装 " + name + " 到 " + target_dir, taken);
}

Result<Uninstalled> uninstall_plugin(catalog::CatalogService& catalog, const AppConfig& settings,
                                     const std::vector<PluginInfo>& plugins, std::string_view plugin_id,
                                     EventSink& events) {
  const auto found = inventory::find_plugin(plugins, plugin_id);
  if (!found) return std::unexpected(found.error());
  const PluginInfo* const plugin = *found;
  // The agent core is never uninstalled, whatever folder it lives in.
  if (plugin->manifest.type == inventory::kAgentCoreType) return std::unexpected(UpdaterError::other("Agent本体不允许卸载"));
  // With no plugin directory set, there is no place to check the folder against, so uninstalling
  // is refused.
  if (settings.plugin_directory.empty()) {
    return std::unexpected(UpdaterError::other("卸载失败: 未设置插件目录，无法安全卸载"));
  }
  const fs::path folder(plugin->install_path);
  if (!may_remove(settings, folder)) {
    return std::unexpected(UpdaterError::other("卸载失败: 插件目录不在已配置的插件目录或 profile 内: " +
                                               plugin->install_path));
  }
  // The claim stays held until this function returns, covering the backup and the removal.
  auto claim = inventory::claim_plugin_folder(folder);
  if (!claim) return std::unexpected(UpdaterError::other("卸载失败: " + format_updater_error(claim.error())));
  auto root = folder_tools::backup_root_for(settings);
  if (!root) return std::unexpected(UpdaterError::other("卸载失败: " + format_updater_error(root.error())));
  const RecordSources sources = record_sources(settings, catalog.setup.endpoints);
  if (auto removed = remove_with_npm_records(*root, folder, plugin_id, sources, events); !removed) {
    return std::unexpected(UpdaterError::other("卸载失败: " + format_updater_error(removed.error())));
  }

  auto scanned = inventory::scan_product_plugins(settings.plugin_directory);
  // A failed rescan still reports success, with an empty plugin list, because the removal itself
  // has already happened.
  if (!scanned) return Uninstalled{};
  const ApiClient api = new_api_client(settings.proxy_base_url);
  const catalog::RefreshedLookup refreshed = catalog::refresh_catalog_lookup(catalog, api.client);
  // Metadata is merged unless the signature check failed. A result that is not explicitly true
  // merges without the "passed" line.
  if (refreshed.sig_valid == false) {
    diagnostics::write_error_line("[catalog] ⚠️ 签名验证失败，跳过目录元数据填充（防篡改元数据注入）\n");
  } else {
    if (refreshed.sig_valid == true) diagnostics::write_error_line("[catalog] 签名验证通过\n");
    catalog::merge_catalog_metadata(refreshed.lookup, *scanned);
  }
  return Uninstalled{std::move(*scanned)};
}

}  // namespace zyq::updates
