#include "updates/install_scripts.h"

#include <algorithm>
#include <system_error>

#include "npm/installed_package.h"
#include "npm_profile/npm_lock_entry.h"
#include "settling/npm_package_tree.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Whether the package.json names packages it bundles (either spelling npm
// reads, a list or true for all its dependencies).
bool bundles_packages(const nlohmann::ordered_json& package) {
  for (const char* key : {"bundleDependencies", "bundledDependencies"}) {
    const auto found = package.find(key);
    if (found == package.end()) continue;
    if ((found->is_array() && !found->empty()) || (found->is_boolean() && found->get<bool>())) return true;
  }
  return false;
}

}  // namespace

bool has_own_install_script(const fs::path& folder) {
  const auto package = npm::read_installed_package(folder);
  std::error_code ec;
  return package && npm_profile::has_install_script(*package, fs::is_regular_file(folder / "binding.gyp", ec));
}

bool runs_install_scripts(const fs::path& folder) {
  if (has_own_install_script(folder)) return true;
  const auto package = npm::read_installed_package(folder);
  if (!package || !package->is_object() || !bundles_packages(*package)) return false;
  // npm picks which of the folder's packages are in its bundle; any one
  // with a script is enough to name the folder.
  const auto entries = settling::package_entries_in(folder);
  return std::ranges::any_of(entries, [&](const settling::PackageEntry& entry) {
    return !entry.is_link && has_own_install_script(folder / entry.path);
  });
}

}  // namespace zyq::updates
