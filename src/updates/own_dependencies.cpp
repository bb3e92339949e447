/*
 * Works out which dependencies an update's new package tree needs that node would not already find
 * from the installed plugin folder, fetches just those with npm into a scratch folder, and copies
 * each one whole into the tree's node_modules. `dependencies_the_update_adds` decides the list,
 * `place_own_dependencies` takes that list with the tree and a scratch folder, and
 * `run_own_install_scripts` later rebuilds the same packages where they were placed, since scripts
 * are skipped while fetching. Together they add only what the update newly needs.
 */
#include "updates/own_dependencies.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "folder_tools/copy_tree.h"
#include "inventory/entry_kinds.h"
#include "npm/installed_package.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/registry_range.h"
#include "npm_runs/landed_packages.h"
#include "npm_runs/npm_package_tree.h"
#include "text/path_text.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Whether node, loading the package at `folder`, finds `name` at a version
// `range` accepts: the first node_modules on the way up that holds it
// decides.
bool finds(const fs::path& folder, const std::string& name, const npm_profile::RegistryRange& range) {
  // The walk climbs to the root. For a folder /p/node_modules/a it checks
  // /p/node_modules/a/node_modules/x first, then /p/node_modules/node_modules/x, then
  // /p/node_modules/x, and so on upward.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const fs::path candidate = at / "node_modules" / name;
    // The first match settles the answer even when its version is unreadable or outside the range;
    // node would not look further up.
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
  // A package that cannot be read gives an empty list of needs, so it lacks nothing; an error from
  // `needs_of` also returns nothing.
  const auto needs = package ? npm_profile::needs_of(*package) : std::expected<std::vector<npm_profile::Need>, std::string>();
  if (!needs) return lacked;
  for (const npm_profile::Need& need : *needs) {
    // Only plain dependencies whose range is a string count, and only those that parse as registry
    // ranges; anything else is never reported as lacking.
    if (need.kind != npm_profile::NeedKind::dependency || !need.range.is_string()) continue;
    const std::string& text = need.range.get_ref<const std::string&>();
    const auto range = npm_profile::parse_registry_range(text);
    if (range && !finds(found_from, need.name, *range)) lacked.push_back({.name = need.name, .version = text});
  }
  return lacked;
}

}  // namespace

std::vector<npm_runs::NpmPackageRequest> dependencies_the_update_adds(const fs::path& folder, const fs::path& new_tree) {
  // Without a real node_modules at the installed folder, nothing is reported.
  if (!npm_profile::is_real_folder(folder / "node_modules")) return {};
  // Dependencies the current package already lacked are not blamed on the update. Example: before
  // lacks x@^1, the new tree needs x@^1 and an unfound y@^2, so only y@^2 is added.
  const std::vector<npm_runs::NpmPackageRequest> before = lacking(folder, folder);
  std::vector<npm_runs::NpmPackageRequest> added = lacking(new_tree, folder);
  std::erase_if(added, [&](const npm_runs::NpmPackageRequest& need) {
    return std::ranges::any_of(before, [&](const npm_runs::NpmPackageRequest& old) {
      // Both name and range text must match, so a changed range for the same name stays in the
      // list.
      return old.name == need.name && old.version == need.version;
    });
  });
  return added;
}

npm::NpmResult place_own_dependencies(const std::vector<npm_runs::NpmPackageRequest>& added, const fs::path& tree,
                                      const fs::path& scratch, std::string_view registry,
                                      const npm_runs::NpmInstallSettings& npm) {
  // Each attempt starts in an empty folder with the tree's own .npmrc.
  const auto fresh_scratch = [&]() -> std::optional<std::string> {
    std::error_code ec;
    // A failed removal sets `ec` and ends the loop, and the error is reported below.
    for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
      folder_tools::make_removable(it->path());
      fs::remove_all(it->path(), ec);
    }
    if (!ec && npm_profile::is_real_file(tree / ".npmrc")) fs::copy_file(tree / ".npmrc", scratch / ".npmrc", ec);
    if (ec) return "无法准备 npm 的安装目录 " + text::path_text(scratch) + ": " + ec.message();
    return std::nullopt;
  };
  if (auto unready = fresh_scratch()) return std::unexpected(*unready);
  npm_runs::NpmInstallSettings settings = npm;
  // Each retry clears the scratch folder again, so a half-finished attempt leaves nothing behind.
  settings.before_retry = [&](const std::string&) { return fresh_scratch(); };
  // Only the packages named stand at the top, so each folder moves whole.
  const npm_runs::NpmListRunner fetching = [&](const std::vector<std::string>& arguments, const fs::path& target,
                                     std::string_view source) {
    return npm::run_npm_install(arguments, target, source, npm.time_limit, npm.on_started,
                                {.scripts = npm::InstallScripts::skip, .layout = npm::InstallLayout::shallow});
  };
  // npm installs only into scratch, never into the tree itself.
  if (auto fetched = npm_runs::install_npm_packages_with(fetching, added, scratch, registry, settings); !fetched) {
    return fetched;
  }
  // The scratch folder started empty: everything in it is npm's.
  if (auto landed = npm_runs::check_landed_packages(scratch, [](const npm_runs::PackageEntry&) { return false; });
      !landed) {
    return landed;
  }
  std::error_code ec;
  for (const npm_runs::NpmPackageRequest& package : added) {
    const fs::path from = scratch / "node_modules" / package.name;
    const fs::path to = tree / "node_modules" / package.name;
    if (!npm_profile::is_real_folder(from)) return std::unexpected("npm 未安装 " + package.name);
    // An existing folder of that name is opened and removed first, so the copy does not merge into
    // stale files.
    if (inventory::exists_entry(to)) {
      folder_tools::make_removable(to);
      fs::remove_all(to, ec);
      if (ec) return std::unexpected("无法移除 " + text::path_text(to) + ": " + ec.message());
    }
    if (auto copied = folder_tools::copy_dir_all(from, to, folder_tools::CopySkips::Fail); !copied) {
      return std::unexpected("无法放入 " + package.name + ": " + format_updater_error(copied.error()));
    }
  }
  return {};
}

npm::NpmResult run_own_install_scripts(const std::vector<npm_runs::NpmPackageRequest>& added, const fs::path& folder,
                                       const npm_runs::NpmInstallSettings& npm) {
  std::vector<fs::path> placed;
  for (const npm_runs::NpmPackageRequest& package : added) {
    const fs::path top = folder / "node_modules" / package.name;
    placed.push_back(top);
    // Nested packages inside each placed folder are rebuilt too, because their install scripts
    // were also skipped.
    for (const npm_runs::PackageEntry& nested : npm_runs::package_entries_in(top)) placed.push_back(top / nested.path);
  }
  // An empty list succeeds without running npm.
  if (placed.empty()) return {};
  return npm::run_npm_rebuild(placed, folder, npm.time_limit, npm.on_started);
}

}  // namespace zyq::updates
