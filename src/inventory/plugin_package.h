// A plugin's identity read from its package.json, for plugins installed
// through npm or kept as source folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "model/plugin_info.h"

namespace zyq::inventory {

// The product's family of packages: its plugins are named "zyq-NAME", its
// market is "zyqmarket", and a package named "zyq-profile-NAME" is a profile
// of the product, never a plugin.
inline constexpr std::string_view kFamilyPrefix = "zyq-";
inline constexpr std::string_view kMarketPackage = "zyqmarket";
inline constexpr std::string_view kProfilePrefix = "zyq-profile-";

// What one walk has learnt of enclosing package files, by folder: a scan of
// 2,000 packages in a profile's node_modules then reads the profile's
// package.json once rather than 2,000 times. Holds nothing across walks.
class PackageRootCache {
 public:
  struct Enclosing {
    // No package.json file in the folder: the search goes on upwards.
    bool absent = false;
    // The package names it lists; none when it does not read as JSON.
    std::optional<std::unordered_set<std::string>> listed;
  };

  const Enclosing& at(const std::filesystem::path& folder);

 private:
  std::unordered_map<std::string, Enclosing> folders_;
};

// The folder's record when its package.json names a plugin of the product
// family; nothing for any other folder and for every failure to read it.
std::optional<PluginInfo> read_plugin_package(const std::filesystem::path& folder);
std::optional<PluginInfo> read_plugin_package(const std::filesystem::path& folder, PackageRootCache& cache);

// The same reading of a package.json's `text` as if it lay in `folder`,
// which need not exist yet (the enclosing package is looked for on disk).
std::optional<PluginInfo> plugin_package_from_text(std::string_view text, const std::filesystem::path& folder,
                                                   PackageRootCache& cache);

// Whether the product package that encloses `folder` (the first package.json
// file among its four nearest ancestors) lists the folder's package among its
// "dependencies" or in "zyq" → "profile" → "bundles".
bool find_package_root(const std::filesystem::path& folder);
bool find_package_root(const std::filesystem::path& folder, PackageRootCache& cache);

// Whether a package.json "keywords" value marks a plugin; null stands for an
// absent value.
bool is_plugin_package(const nlohmann::json& keywords);

// The owner/repository part of a GitHub address in any of npm's repository
// notations; empty for addresses on other hosts.
std::string github_repo_from_repository(std::string_view repository);

}  // namespace zyq::inventory
