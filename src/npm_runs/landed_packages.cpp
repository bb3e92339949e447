#include "npm_runs/landed_packages.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "npm/installed_package.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/tree_keys.h"
#include "npm_runs/package_names.h"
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

}  // namespace

StoodBefore stood_before_in(const fs::path& root, const UndoJournal& journal) {
  std::map<std::string, const KeptPackage, std::less<>> kept;
  for (const KeptPackage& package : journal.packages) kept.emplace(package.path, package);
  return [root, kept = std::move(kept)](const PackageEntry& entry) {
    const auto found = kept.find(entry.path);
    return found != kept.end() && is_same_entry(root / entry.path, found->second.live, found->second.live_born);
  };
}

npm::NpmResult check_landed_packages(const fs::path& root, const StoodBefore& stood_before) {
  // npm's lock is read only once a package is new.
  std::optional<npm_profile::NpmTree> tree;
  for (const PackageEntry& entry : package_entries_in(root)) {
    if (entry.is_link || stood_before(entry)) continue;
    if (!tree) tree.emplace(root);
    const std::string name = placed_name(*tree, entry.path);
    const fs::path folder = root / entry.path;
    if (!npm::read_installed_package(folder)) {
      return std::unexpected("npm 安装的包 " + name + " 不完整，无法读取其 package.json: " + text::path_text(folder));
    }
    if (auto named = check_package_name(folder, name); !named) return named;
  }
  return {};
}

}  // namespace zyq::npm_runs
