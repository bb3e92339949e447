#include "npm_runs/landed_packages.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/folder_containment.h"
#include "npm/npm_own_files.h"
#include "npm/package_json.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/tree_keys.h"
#include "text/path_text.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

// The name of the package npm placed at `key`: the one its lock records
// there (an alias's package), else the folder's.
std::string placed_name(const npm_profile::NpmTree& tree, std::string_view key) {
  for (const npm_profile::TreeLock& lock : tree.locks()) {
    const nlohmann::ordered_json* entry = tree.package_at(lock, key);
    if (!entry) continue;
    const auto name = entry->find("name");
    if (name != entry->end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      return name->get<std::string>();
    }
    break;
  }
  return npm_profile::package_of_key(key);
}

// Whether `named` is the id of a plugin of `installed` that stands
// elsewhere than `folder`: the scan would list `folder` as that plugin too,
// and may list it first.
bool names_plugin_elsewhere(std::span<const ListedPlugin> installed, std::string_view named, const fs::path& folder) {
  return std::ranges::any_of(installed, [&](const ListedPlugin& plugin) {
    return plugin.id == named && plugin.folder.lexically_normal() != folder.lexically_normal();
  });
}

}  // namespace

StoodBefore stood_before_in(const fs::path& root, const settling::UndoJournal& journal) {
  std::map<std::string, const settling::KeptPackage, std::less<>> kept;
  for (const settling::KeptPackage& package : journal.packages) kept.emplace(package.path, package);
  return [root, kept = std::move(kept)](const settling::PackageEntry& entry) {
    const auto found = kept.find(entry.path);
    return found != kept.end() && settling::is_same_entry(root / entry.path, found->second.live, found->second.live_born);
  };
}

npm::NpmResult check_landed_packages(const fs::path& root, const StoodBefore& stood_before,
                                     std::span<const ListedPlugin> installed) {
  // npm's lock is read only once a package is new.
  std::optional<npm_profile::NpmTree> tree;
  for (const settling::PackageEntry& entry : settling::package_entries_in(root)) {
    if (stood_before(entry)) continue;
    const fs::path folder = root / entry.path;
    if (entry.is_link && !inventory::lies_below(folder, root)) continue;
    if (!tree) tree.emplace(root);
    const std::string placed = placed_name(*tree, entry.path);
    const auto package = npm::read_package_json(folder / npm::kNpmPackageFile);
    if (!package) {
      return std::unexpected("npm 安装的包 " + placed + " 不完整，无法读取其 package.json: " + text::path_text(folder));
    }
    const auto name = package->value.find("name");
    // A package that names none is taken for what its folder says, as npm
    // takes it.
    if (name == package->value.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    const std::string& named = name->get_ref<const std::string&>();
    // A link leads to a folder whose name npm takes as that folder says.
    if (!entry.is_link && named != placed) {
      return std::unexpected("npm 安装的包名称不符: 期望 " + placed + "，实际 " + named);
    }
    const std::string own = npm_profile::package_of_key(entry.path);
    if (named != own && names_plugin_elsewhere(installed, named, folder)) {
      return std::unexpected("npm 安装的包名称不符: 期望 " + own + "，实际 " + named);
    }
  }
  return {};
}

}  // namespace zyq::npm_runs
