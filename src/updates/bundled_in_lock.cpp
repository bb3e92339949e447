/*
 * Makes a plugin tree's npm lock describe the packages its package.json bundles as they stand in
 * node_modules, so npm keeps them instead of fetching replacements. `record_bundled_in_lock` picks
 * the lock file, reads the bundled names with `bundled_names`, and collects every non-link package
 * entry at or below node_modules/NAME. Only when something is carried does it read the lock, erase
 * all of its entries at those places, and write one entry per carried package, built by
 * `lock_entry_of` from that package's own package.json. The whole lock is then written back in
 * place.
 */
#include "updates/bundled_in_lock.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <system_error>
#include <vector>

#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm/npm_own_files.h"
#include "npm_profile/folder_entry.h"
#include "platform/whole_file.h"
#include "settling/npm_package_tree.h"
#include "text/path_text.h"
#include "updates/install_scripts.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What npm's lock says of a package entry, from the package's own files in
// `folder`: npm reads whether a package has install scripts, and which
// programs it links, from its lock alone.
Json lock_entry_of(const Json& package, const fs::path& folder) {
  // A package.json without "version" gives an empty version string; "inBundle" is set on every
  // entry written here.
  Json entry = {{"version", package.value("version", "")}, {"inBundle", true}};
  if (has_own_install_script(folder)) entry["hasInstallScript"] = true;
  // "bin" is copied only as an object or a string; any other shape leaves it out of the entry.
  if (const auto bin = package.find("bin"); bin != package.end() && (bin->is_object() || bin->is_string())) {
    entry["bin"] = *bin;
  }
  // A group is copied only when it is a non-empty object, so empty or malformed groups never reach
  // the lock.
  for (std::string_view group :
       {npm::kDependencies, npm::kOptionalDependencies, npm::kPeerDependencies, std::string_view("peerDependenciesMeta")}) {
    const auto found = package.find(std::string(group));
    if (found != package.end() && found->is_object() && !found->empty()) entry[std::string(group)] = *found;
  }
  return entry;
}

}  // namespace

std::set<std::string> bundled_names(const fs::path& folder) {
  std::set<std::string> names;
  const auto package = npm::read_installed_package(folder);
  // A missing or non-object package.json gives an empty set, and the caller then leaves the lock
  // alone.
  if (!package || !package->is_object()) return names;
  // Names from both spellings go into one set, so a name listed under both counts once.
  for (const char* key : {"bundleDependencies", "bundledDependencies"}) {
    const auto found = package->find(key);
    if (found == package->end()) continue;
    if (found->is_array()) {
      for (const auto& name : *found) {
        if (name.is_string()) names.insert(name.get<std::string>());
      }
    } else if (found->is_boolean() && found->get<bool>()) {
      const auto dependencies = package->find(std::string(npm::kDependencies));
      if (dependencies != package->end() && dependencies->is_object()) {
        for (const auto& [name, wanted] : dependencies->items()) names.insert(name);
      }
    }
  }
  return names;
}

Result<void> record_bundled_in_lock(const fs::path& tree) {
  fs::path lock = tree / npm::kNpmShrinkwrap;
  // npm-shrinkwrap.json wins when both files exist; with neither, the function succeeds without
  // changing anything.
  if (!npm_profile::is_real_file(lock)) lock = tree / npm::kNpmPackageLock;
  if (!npm_profile::is_real_file(lock)) return {};
  const std::set<std::string> bundled = bundled_names(tree);
  std::vector<settling::PackageEntry> carried;
  for (const settling::PackageEntry& entry : settling::package_entries_in(tree)) {
    for (const std::string& name : bundled) {
      const std::string top = "node_modules/" + name;
      if (!entry.is_link && (entry.path == top || settling::lies_below(entry.path, top))) carried.push_back(entry);
    }
  }
  // With nothing carried, the lock is neither read nor rewritten.
  if (carried.empty()) return {};
  const auto unreadable = [&](const std::string& why) {
    return std::unexpected(UpdaterError::io_message("无法读取 " + text::path_text(lock) + ": " + why));
  };
  const auto text = platform::read_whole_file(lock, npm::kNpmFileEditLimit);
  if (!text) return unreadable(text.error().message());
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // object check below and is reported as not a JSON object.
  Json document = Json::parse(*text, nullptr, false);
  if (!document.is_object()) return unreadable("不是 JSON 对象");
  Json& packages = document["packages"];
  // A missing or non-object "packages" is replaced by an empty object, so the carried entries
  // still get a place to go.
  if (!packages.is_object()) packages = Json::object();
  // What the lock held at the carried packages' places goes: they are what
  // the archive holds now.
  for (const std::string& name : bundled) {
    const std::string top = "node_modules/" + name;
    // `erase` returns the following element, so the iterator advances only when the entry is kept;
    // `++it` after an erase would skip entries.
    for (auto it = packages.begin(); it != packages.end();) {
      if (it.key() == top || settling::lies_below(it.key(), top)) {
        it = packages.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const settling::PackageEntry& entry : carried) {
    // An entry whose package.json cannot be read as an object gets no new record, although its old
    // record was erased above.
    const auto package = npm::read_installed_package(tree / entry.path);
    if (package && package->is_object()) packages[entry.path] = lock_entry_of(*package, tree / entry.path);
  }
  // ordered_json keeps the lock's original key order; the text is indented by two spaces and ends
  // with a newline.
  if (auto written = platform::replace_file(lock, document.dump(2) + "\n", {}); !written) {
    return std::unexpected(UpdaterError::io_message("无法写入 " + text::path_text(lock) + ": " + written.error().message()));
  }
  return {};
}

}  // namespace zyq::updates
