#include "inventory/plugin_scan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "inventory/agent_core_entry.h"
#include "inventory/entry_kinds.h"
#include "inventory/found_plugin.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_folder_places.h"
#include "inventory/plugin_package.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;


constexpr std::array<std::string_view, 3> kCoreMarkers = {"VERSION", "zyq-agent.exe", "zyq-agent"};

// The folders inside `folder`, links followed, in the order the system lists
// them; entries that cannot be examined are skipped and an unlistable folder
// gives none. Our own work beside a plugin (a backup, a staged or old copy
// of it) is never one of them: it carries the plugin's id, and an operation
// on it would leave the real plugin alone.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_error;
    if (is_own_work_name(it->path().filename().native())) continue;
    if (it->is_directory(kind_error)) found.push_back(it->path());
  }
  return found;
}

std::string name_of(const fs::path& path) { return path.filename().native(); }

// Whether a package's own plugin.manifest.json decides its switch. npm owns
// an installed package's package.json, so a switch turned off in a profile
// lives in the manifest beside it; without this the next scan would show
// the plugin on again.
enum class ManifestSwitch { ignored, honoured };

void add_package(const fs::path& folder, PackageRootCache& cache, std::vector<PluginInfo>& out,
                 ManifestSwitch manifest_switch = ManifestSwitch::ignored) {
  auto info = read_plugin_package(folder, cache);
  if (!info) return;
  // A manifest that does not read leaves the package's record as it is.
  if (manifest_switch == ManifestSwitch::honoured && has_plugin_manifest(folder)) {
    if (auto manifest = read_plugin_manifest(folder)) info->manifest.enabled = manifest->enabled;
  }
  out.push_back(std::move(*info));
}

enum class ModulesFilter { family_only, all };

void add_node_modules(const fs::path& modules, ModulesFilter filter, PackageRootCache& cache,
                      std::vector<PluginInfo>& out) {
  // Only a folder scan (a profile) takes the switch from a manifest; a
  // product root's packages are described by their package.json alone.
  const ManifestSwitch manifest_switch =
      filter == ModulesFilter::all ? ManifestSwitch::honoured : ManifestSwitch::ignored;
  const auto entries = subfolders(modules);
  out.reserve(out.size() + entries.size());
  for (const auto& entry : entries) {
    const std::string name = name_of(entry);
    if (name == kProductScope) continue;
    if (name.starts_with('@')) {
      // node_modules/@scope/name packages; the product's own scope is never read.
      for (const auto& package : subfolders(entry)) add_package(package, cache, out, manifest_switch);
    } else if (filter == ModulesFilter::all || is_family_package(name)) {
      add_package(entry, cache, out, manifest_switch);
    }
  }
}

PluginInfo manifest_record(PluginManifest manifest, const fs::path& folder) {
  return found_plugin(std::move(manifest), folder, false);
}

std::vector<PluginInfo> scan_product_root(const fs::path& root) {
  PackageRootCache cache;
  std::vector<PluginInfo> found;
  const fs::path modules = root / std::string(kNodeModules);
  if (is_folder(modules)) add_node_modules(modules, ModulesFilter::family_only, cache, found);
  const fs::path sources = root / std::string(kPluginSources);
  if (is_folder(sources)) {
    for (const auto& folder : subfolders(sources)) add_package(folder, cache, found);
  }
  for (const auto& folder : subfolders(root)) {
    const std::string name = name_of(folder);
    if (name == kNodeModules || name == kPluginSources || is_skipped_in_product_root(name)) continue;
    add_package(folder, cache, found);
  }

  // The first record of an id wins: node_modules before plugin-sources
  // before the root's own folders.
  std::unordered_set<std::string> seen;
  std::erase_if(found, [&](const PluginInfo& info) { return !seen.insert(info.manifest.id).second; });
  return found;
}

// One level down, a folder that only groups plugins gives its first one.
std::optional<PluginInfo> first_nested_plugin(const fs::path& folder, PackageRootCache& cache) {
  for (const auto& inner : subfolders(folder)) {
    if (has_plugin_manifest(inner)) {
      if (auto manifest = read_plugin_manifest(inner)) return manifest_record(std::move(*manifest), inner);
    }
    if (auto info = read_plugin_package(inner, cache)) return info;
  }
  return std::nullopt;
}

std::vector<PluginInfo> scan_folder(const fs::path& root) {
  PackageRootCache cache;
  std::vector<PluginInfo> found;
  if (std::ranges::any_of(kCoreMarkers, [&](std::string_view marker) { return exists_entry(root / std::string(marker)); })) {
    found.push_back(manifest_record(agent_core_entry(root), root));
  }
  for (const auto& folder : subfolders(root)) {
    if (name_of(folder) == kNodeModules) {
      add_node_modules(folder, ModulesFilter::all, cache, found);
      continue;
    }
    // A folder with a manifest is described by it alone: a broken manifest
    // means a broken plugin, not one for its package.json to stand in for.
    if (has_plugin_manifest(folder)) {
      if (auto manifest = read_plugin_manifest(folder)) found.push_back(manifest_record(std::move(*manifest), folder));
      continue;
    }
    if (auto info = read_plugin_package(folder, cache)) {
      found.push_back(std::move(*info));
      continue;
    }
    if (auto info = first_nested_plugin(folder, cache)) found.push_back(std::move(*info));
  }
  return found;
}

}  // namespace

void sort_plugins(std::vector<PluginInfo>& plugins) {
  // The records are large; sorting their positions and moving each record
  // once keeps a list of thousands cheap.
  std::vector<std::size_t> order(plugins.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t left, std::size_t right) {
    const PluginManifest& a = plugins[left].manifest;
    const PluginManifest& b = plugins[right].manifest;
    const bool a_core = a.type == kAgentCoreType;
    const bool b_core = b.type == kAgentCoreType;
    if (a_core != b_core) return a_core;
    return a.name < b.name;
  });
  std::vector<PluginInfo> sorted;
  sorted.reserve(plugins.size());
  for (std::size_t position : order) sorted.push_back(std::move(plugins[position]));
  plugins = std::move(sorted);
}

Result<std::vector<PluginInfo>> scan_product_plugins(const std::string& root_text) {
  const fs::path root(root_text);
  if (!is_folder(root)) return std::unexpected(UpdaterError::plugin_dir_not_found(root_text));

  return scan_in_layout(root_text, directory_layout(root));
}

std::vector<PluginInfo> scan_in_layout(const std::string& root_text, DirectoryLayout layout) {
  const fs::path root(root_text);
  std::vector<PluginInfo> plugins =
      layout == DirectoryLayout::product_root ? scan_product_root(root) : scan_folder(root);
  sort_plugins(plugins);
  return plugins;
}

}  // namespace zyq::inventory
