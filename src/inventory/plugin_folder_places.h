// Where a plugin folder can lie inside a plugin directory, by the layout the
// scan reads that directory in. The scan chooses its walk here, and an
// offline pack writes only into the plugin folders this rule gives, so a
// pack can never write where the scan reads no plugin: the product's own
// folders, npm's and pnpm's files, a profile's top level, hidden folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zyq::inventory {

inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kPluginSources = "plugin-sources";
// The product's own scope holds the product, never plugins.
inline constexpr std::string_view kProductScope = "@quillora-ai";

enum class DirectoryLayout {
  // A product root or profile: the family packages of its node_modules
  // (node_modules/zyq-NAME, zyqmarket, node_modules/@scope/NAME), the
  // folders of plugin-sources and its own package folders.
  product_root,
  // Any other folder: its top folders (one that only groups plugins gives
  // the plugin folders inside it; one that is a profile is read by the
  // product-root rule), and the packages of its node_modules.
  plain_folder,
  // A node_modules folder itself: its packages, NAME and @scope/NAME.
  node_modules,
};

// Whether a package of a product root's node_modules is of the product
// family: zyq-NAME or zyqmarket.
bool is_family_package(std::string_view name);

// Whether the scan of a product root passes over its top folder `name`
// (tmp, .git, .zyq-market, .pnpm-store); node_modules and plugin-sources
// are read by rules of their own.
bool is_skipped_in_product_root(std::string_view name);

// Whether the scan takes `folder` for a product root: a cordis.yml, a
// package.json with a "zyq" key, or a zyq- entry in its node_modules.
bool is_product_root(const std::filesystem::path& folder);

// The layout the scan reads `directory` in: a client's profile folder under
// "profiles" is a plain folder; a product root is one; a folder named
// node_modules is npm's; everything else is a plain folder.
DirectoryLayout directory_layout(const std::filesystem::path& directory);

// How a folder counts as a plugin where it lies: by its package.json alone
// (npm's places, a product root's folders) or by its plugin.manifest.json
// first (the top folders of a plain folder and the folders they group).
enum class PluginReading { package, manifest_or_package };

// What the rule asks of the folders of one directory, each given by its
// names below the directory.
struct PlaceFacts {
  // Whether the scan reads the folder as a plugin in that way.
  std::function<bool(std::span<const std::string> folder, PluginReading reading)> is_plugin;
  // Whether a top folder of a plain folder is a profile (is_profile).
  std::function<bool(std::span<const std::string> folder)> is_profile;
};

// How many leading names of `names` (a path below a directory of `layout`,
// without "." or "..") make the plugin folder the path lies in; none when
// it lies in none: at the top level, directly in node_modules or a scope,
// in npm's entries there (every dot name), in the product's scope, in a
// folder the scan skips or that is no plugin, or in a folder named like
// npm's and pnpm's files or the product's own markers.
std::optional<std::size_t> plugin_folder_length(DirectoryLayout layout, std::span<const std::string> names,
                                                const PlaceFacts& facts);

// What tells a top folder of a plain folder for a profile of the product.
struct ProfileSigns {
  bool product_config = false;   // it holds a cordis.yml
  bool product_key = false;      // its package.json has a "zyq" key
  bool profile_package = false;  // its package.json names a "zyq-profile-" package
  bool package_file = false;     // it holds a package.json
  bool family_modules = false;   // its node_modules holds a zyq- entry
  bool reads_as_plugin = false;  // the scan reads it as a plugin itself
};

// A profile by the product's own marks; by npm's family packages when it is
// no plugin itself (a plugin may carry family packages of its own); and
// every folder with a package.json in a folder of profiles (named
// "profiles"), where installs go.
bool is_profile(const ProfileSigns& signs, bool in_folder_of_profiles);

// The signs of `folder` on disk.
ProfileSigns profile_signs_on_disk(const std::filesystem::path& folder);

// Whether `directory` is the product's folder of profiles, by its own name
// or by the real name of the folder it leads to.
bool is_folder_of_profiles(const std::filesystem::path& directory);

// Whether the scan reads the existing `folder` as a plugin in that way.
bool reads_as_plugin_on_disk(const std::filesystem::path& folder, PluginReading reading);

// The facts of the folders below `directory` as they are on disk.
PlaceFacts place_facts_on_disk(const std::filesystem::path& directory);

}  // namespace zyq::inventory
