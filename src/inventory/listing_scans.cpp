/*
 * The automatic scan walks the candidate places in order and merges their plugins by id, while the
 * named-folder scan lists one folder; each then fills catalog fields from a freshly refreshed
 * catalog, and only the named-folder scan holds back on a rejected signature.
 */
#include "inventory/listing_scans.h"

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "catalog/catalog_lookup.h"
#include "catalog/merge_catalog_metadata.h"
#include "diagnostics/error_stream.h"
#include "inventory/plugin_scan.h"
#include "inventory/scan_places.h"
#include "model/api_client.h"
#include "platform/known_folders.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

std::string known_folder_text(const std::optional<fs::path>& folder) {
  return folder ? text::path_text(*folder) : std::string();
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

}  // namespace

Result<AutoScan> auto_scan_plugins(const AppConfig& settings, catalog::CatalogService& catalog) {
  const auto candidates = auto_scan_candidates(settings, known_folder_text(platform::home_dir()),
                                               known_folder_text(platform::local_app_data_dir()));

  std::vector<PluginInfo> combined;
  std::unordered_set<std::string> seen;
  std::optional<std::string> found_folder;
  int existing = 0;
  for (const auto& candidate : candidates) {
    // Only places that are folders (links to folders included) count toward the number in the
    // failure message; a place whose scan fails is skipped without a word.
    if (!is_folder(candidate)) continue;
    ++existing;
    auto scanned = scan_product_plugins(candidate);
    if (!scanned) continue;
    for (auto& info : *scanned) {
      // An id already taken by an earlier place is dropped, so the earlier place's record wins.
      if (!seen.insert(info.manifest.id).second) continue;
      // The folder reported is the first place that contributed a record, not merely the first
      // that exists.
      if (!found_folder) found_folder = candidate;
      combined.push_back(std::move(info));
    }
  }
  if (combined.empty()) {
    return std::unexpected(
        UpdaterError::other("未找到插件（已扫描 " + std::to_string(existing) + " 个存在的目录），请在设置中手动指定"));
  }

  // The automatic scan fills the catalog fields whatever the signature
  // verdict; only the scan of a named folder holds back on a rejected one.
  const ApiClient api = new_api_client(settings.proxy_base_url);
  const auto refreshed = catalog::refresh_catalog_lookup(catalog, api.client);
  catalog::merge_catalog_metadata(refreshed.lookup, combined);
  // found_folder is set whenever combined is non-empty, which the check above ensures.
  return AutoScan{.plugins = std::move(combined), .folder = std::move(*found_folder)};
}

Result<FolderScan> scan_plugins(const std::string& directory, std::string_view proxy_base_url,
                                catalog::CatalogService& catalog) {
  auto scanned = scan_product_plugins(directory);
  if (!scanned) return std::unexpected(scanned.error());
  FolderScan scan{.plugins = std::move(*scanned), .rejected_catalog = std::nullopt};

  const ApiClient api = new_api_client(proxy_base_url);
  std::optional<catalog::LoadedCatalog> loaded;
  // A failed refresh leaves loaded empty, so sig_valid stays unknown and the records are merged
  // with an empty lookup.
  if (auto refreshed = catalog::refresh_catalog(catalog, api.client)) loaded = std::move(*refreshed);
  const std::optional<bool> sig_valid = loaded ? loaded->sig_valid : std::nullopt;

  // Comparing the optional is true only when a verdict exists and is false; an unknown verdict
  // falls to the merge branch without a log line.
  if (sig_valid == false) {
    diagnostics::write_error_line("[catalog] ⚠️ 签名验证失败，跳过目录元数据填充（防篡改元数据注入）\n");
    scan.rejected_catalog = CatalogTrust{.sig_valid = false, .source = "scan: signature rejected"};
  } else {
    if (sig_valid == true) diagnostics::write_error_line("[catalog] 签名验证通过\n");
    const auto lookup = loaded ? catalog::catalog_lookup(loaded->entries) : catalog::CatalogLookup{};
    catalog::merge_catalog_metadata(lookup, scan.plugins);
  }
  return scan;
}

}  // namespace zyq::inventory
