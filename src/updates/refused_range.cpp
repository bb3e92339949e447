/*
 * Checks, before an update of a package in an npm profile, whether another package of the profile
 * needs it at a range that refuses the new version. Only packages that find the plugin's folder
 * where npm looks are counted, and only registry ranges are checked. The check passes at once when
 * the folder is no npm place, when the version cannot be read, or when the profile's package.json
 * names the package. It also passes when any such dependent's range accepts the version; otherwise
 * it fails, naming the first dependent that refuses it.
 */
#include "updates/refused_range.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/registry_range.h"
#include "npm_profile/tree_keys.h"
#include "settling/npm_package_tree.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using npm_profile::NpmPlace;

// The name a package of node_modules stands under: what follows its last
// "node_modules/".
std::string standing_name(const std::string& key) {
  constexpr std::string_view kModules = "node_modules/";
  const std::size_t at = key.rfind(kModules);
  // "node_modules/a/node_modules/@s/b" gives "@s/b", and a key without "node_modules/" is returned
  // whole.
  return at == std::string::npos ? key : key.substr(at + kModules.size());
}

// Whether the profile's package.json names the package in a group npm
// installs for the profile itself.
bool profile_names(const NpmPlace& place) {
  const auto package = npm::read_installed_package(place.profile);
  if (!package) return false;
  for (std::string_view group : npm::kProfileInstallGroups) {
    const auto named = package->find(group);
    if (named != package->end() && named->is_object() && named->contains(place.name)) return true;
  }
  return false;
}

struct Refusal {
  std::string dependent;
  std::string range;
};

}  // namespace

Result<void> check_dependents_keep(const fs::path& folder, std::string_view version) {
  const auto place = npm_profile::npm_place_of(folder);
  const auto read = npm_profile::npm_read_version(version);
  if (!place || !read || profile_names(*place)) return {};
  const std::string own_key = npm_profile::modules_key("", place->name);
  const std::vector<settling::PackageEntry> entries = settling::package_entries_in(place->profile);
  const auto stands = [&](const std::string& key) {
    return std::ranges::any_of(entries, [&](const settling::PackageEntry& entry) { return entry.path == key; });
  };
  std::optional<Refusal> refusal;
  for (const settling::PackageEntry& entry : entries) {
    if (entry.is_link || entry.path == own_key) continue;
    const auto package = npm::read_installed_package(place->profile / entry.path);
    if (!package) continue;
    const auto needs = npm_profile::needs_of(*package);
    if (!needs) continue;
    for (const npm_profile::Need& need : *needs) {
      if (need.name != place->name || !need.range.is_string()) continue;
      const auto looks = npm_profile::where_npm_looks(entry.path, need.name, need.kind);
      // The first path in npm's look-up order that holds a package decides; only when that path is
      // the plugin's own top-level key does this need concern the plugin.
      const auto found = std::ranges::find_if(looks, stands);
      if (found == looks.end() || *found != own_key) continue;
      const std::string& text = need.range.get_ref<const std::string&>();
      const auto range = npm_profile::parse_registry_range(text);
      if (!range) continue;
      // One accepting range is enough for npm to keep the package, so the check passes here even
      // after a refusal has been noted.
      if (npm_profile::range_accepts(*range, *read)) return {};
      // Only the first refusing dependent and its range go into the message.
      if (!refusal) refusal = Refusal{standing_name(entry.path), text};
    }
  }
  if (!refusal) return {};
  return std::unexpected(UpdaterError::other(refusal->dependent + " 要求 " + place->name + " 的版本范围为 " +
                                             refusal->range + "，不接受新版本 " + std::string(version) +
                                             "，npm 的下次安装不会保留它；更新未进行"));
}

}  // namespace zyq::updates
