/*
 * Both commands scan on disk first, then load the catalog with no state lock held. They merge its
 * metadata into the records, update the plugin directory under the settings lock, save the
 * settings, store a copy of the list and return the list as JSON. Settings are copied once at the
 * start, but the later change runs on the current settings, so a change made in the meantime is
 * kept.
 */
#include "inventory/scan_commands.h"

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "catalog/catalog_lookup.h"
#include "catalog/error_stream.h"
#include "catalog/merge_catalog_metadata.h"
#include "inventory/path_text.h"
#include "inventory/plugin_scan.h"
#include "inventory/scan_places.h"
#include "model/api_client.h"
#include "platform/known_folders.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

// An unknown folder becomes empty text for auto_scan_candidates.
std::string known_folder_text(const std::optional<fs::path>& folder) {
  return folder ? path_text(*folder) : std::string();
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

// A settings file that cannot be written must not cost the user the scan
// result; the settings in memory still hold the change.
void save_settings_quietly(const AppConfig& settings) { (void)save_config(settings); }

}  // namespace

Result<std::string> auto_scan_plugins(ScanContext& context) {
  const AppConfig settings = context.state.copy_settings();
  const auto candidates = auto_scan_candidates(settings, known_folder_text(platform::home_dir()),
                                               known_folder_text(platform::local_app_data_dir()));

  std::vector<PluginInfo> combined;
  std::unordered_set<std::string> seen;
  std::optional<std::string> found_folder;
  // Counts folders that exist even when their scan fails, for the error message.
  int existing = 0;
  for (const auto& candidate : candidates) {
    if (!is_folder(candidate)) continue;
    ++existing;
    auto scanned = scan_product_plugins(candidate);
    if (!scanned) continue;
    for (auto& info : *scanned) {
      // Ids already seen in an earlier candidate are skipped, so the first place wins.
      if (!seen.insert(info.manifest.id).second) continue;
      // Set by the first candidate that contributes a new record, not merely the first one that
      // exists.
      if (!found_folder) found_folder = candidate;
      combined.push_back(std::move(info));
    }
  }
  // Returns before any setting or the list is touched.
  if (combined.empty()) {
    return std::unexpected(
        UpdaterError::other("未找到插件（已扫描 " + std::to_string(existing) + " 个存在的目录），请在设置中手动指定"));
  }

  // The automatic scan fills the catalog fields whatever the signature
  // verdict; only the scan of a named folder holds back on a rejected one.
  const ApiClient api = new_api_client(settings.proxy_base_url);
  const auto refreshed = catalog::refresh_catalog_lookup(context.catalog, api.client);
  catalog::merge_catalog_metadata(refreshed.lookup, combined);

  const AppConfig saved = context.state.change_settings([&](AppConfig& current) {
    // Tested under the lock on the current settings, so a directory set since the copy above is
    // not overwritten.
    if (current.plugin_directory.empty() && found_folder) current.plugin_directory = *found_folder;
  });
  save_settings_quietly(saved);

  // The store takes a copy because `combined` is still serialized below.
  context.state.store_plugins(clone_plugin_list(combined));
  return plugin_list_to_json(combined);
}

Result<std::string> scan_plugins(ScanContext& context, const std::string& directory) {
  auto scanned = scan_product_plugins(directory);
  if (!scanned) return std::unexpected(scanned.error());
  std::vector<PluginInfo> plugins = std::move(*scanned);

  const AppConfig settings = context.state.copy_settings();
  const ApiClient api = new_api_client(settings.proxy_base_url);
  std::optional<catalog::LoadedCatalog> loaded;
  if (auto refreshed = catalog::refresh_catalog(context.catalog, api.client)) loaded = std::move(*refreshed);
  // Nothing is known when the catalog did not load or gave no verdict; only an explicit false
  // holds the metadata back.
  const std::optional<bool> sig_valid = loaded ? loaded->sig_valid : std::nullopt;

  if (sig_valid == false) {
    catalog::write_error_line("[catalog] ⚠️ 签名验证失败，跳过目录元数据填充（防篡改元数据注入）\n");
    catalog::report_catalog_status(CatalogTrust{.sig_valid = false, .source = "scan: signature rejected"},
                                   context.record_trust, context.events);
  } else {
    if (sig_valid == true) catalog::write_error_line("[catalog] 签名验证通过\n");
    // With no loaded catalog, the records are merged with an empty lookup.
    const auto lookup = loaded ? catalog::catalog_lookup(loaded->entries) : catalog::CatalogLookup{};
    catalog::merge_catalog_metadata(lookup, plugins);
  }

  const AppConfig saved =
      context.state.change_settings([&](AppConfig& current) { current.plugin_directory = directory; });
  save_settings_quietly(saved);

  context.state.store_plugins(clone_plugin_list(plugins));
  return plugin_list_to_json(plugins);
}

}  // namespace zyq::inventory
