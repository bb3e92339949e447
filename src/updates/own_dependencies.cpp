#include "updates/own_dependencies.h"

#include <algorithm>
#include <string>

#include "inventory/entry_kinds.h"
#include "npm/installed_package.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/registry_range.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Whether node, loading the package at `folder`, finds `name` at a version
// `range` accepts: the first node_modules on the way up that holds it
// decides.
bool finds(const fs::path& folder, const std::string& name, const npm_profile::RegistryRange& range) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const fs::path candidate = at / "node_modules" / name;
    if (inventory::exists_entry(candidate)) {
      const auto text = npm::installed_version(candidate);
      const auto version = text ? npm_profile::npm_read_version(*text) : std::nullopt;
      return version && npm_profile::range_accepts(range, *version);
    }
    if (at == at.root_path()) break;
  }
  return false;
}

// The package's dependencies that node would not find from `found_from`.
std::vector<npm_runs::NpmPackageRequest> lacking(const fs::path& package_folder, const fs::path& found_from) {
  std::vector<npm_runs::NpmPackageRequest> lacked;
  const auto package = npm::read_installed_package(package_folder);
  const auto needs = package ? npm_profile::needs_of(*package) : std::expected<std::vector<npm_profile::Need>, std::string>();
  if (!needs) return lacked;
  for (const npm_profile::Need& need : *needs) {
    if (need.kind != npm_profile::NeedKind::dependency || !need.range.is_string()) continue;
    const std::string& text = need.range.get_ref<const std::string&>();
    const auto range = npm_profile::parse_registry_range(text);
    if (range && !finds(found_from, need.name, *range)) lacked.push_back({.name = need.name, .version = text});
  }
  return lacked;
}

}  // namespace

std::vector<npm_runs::NpmPackageRequest> dependencies_the_update_adds(const fs::path& folder, const fs::path& new_tree) {
  if (!npm_profile::is_real_folder(folder / "node_modules")) return {};
  const std::vector<npm_runs::NpmPackageRequest> before = lacking(folder, folder);
  std::vector<npm_runs::NpmPackageRequest> added = lacking(new_tree, folder);
  std::erase_if(added, [&](const npm_runs::NpmPackageRequest& need) {
    return std::ranges::any_of(before, [&](const npm_runs::NpmPackageRequest& old) {
      return old.name == need.name && old.version == need.version;
    });
  });
  return added;
}

}  // namespace zyq::updates
