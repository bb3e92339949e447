#include "inventory/plugin_folder_walk.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "inventory/agent_core_entry.h"
#include "inventory/found_plugin.h"
#include "inventory/install_targets.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_package.h"
#include "npm/package_json.h"
#include "platform/known_folders.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfilesFolder = "profiles";
constexpr std::array<std::string_view, 4> kClientFolders = {"desktop", "web", "cli", "mobile"};
constexpr std::string_view kProductConfigFile = "cordis.yml";
constexpr std::array<std::string_view, 3> kCoreMarkers = {"VERSION", "zyq-agent.exe", "zyq-agent"};

// A product root's folders that are never read as plugins (with
// node_modules and plugin-sources, which have rules of their own).
constexpr std::array<std::string_view, 4> kProductRootSkipped = {"tmp", ".git", ".zyq-market", ".pnpm-store"};

// Names that git, npm, pnpm and the product obey or keep as their own
// wherever a folder of theirs holds them: a folder of such a name is never
// a plugin folder, a profile or a group of plugins. node_modules is read by
// its own rule where npm puts it, at a folder's top level.
constexpr std::array<std::string_view, 19> kPassedOver = {
    ".git",          ".bin",           "node_modules",   "package.json",   "package-lock.json",
    "npm-shrinkwrap.json", ".npmrc",   ".package-lock.json", ".pnpm",      ".pnpm-store",
    "pnpm-lock.yaml", "pnpm-workspace.yaml", ".pnpmfile.cjs", ".modules.yaml", ".zyq-market",
    kProductConfigFile, "VERSION",     "zyq-agent",      "zyq-agent.exe",
};

bool is_passed_over(std::string_view name) {
  return name.empty() || std::ranges::find(kPassedOver, name) != kPassedOver.end();
}

// npm keeps its own entries in node_modules and a scope under hidden names
// (.bin, .package-lock.json, .cache) and installs no package under one.
bool is_package_folder_name(std::string_view name) { return !name.starts_with('.') && !is_passed_over(name); }

bool is_family_package(std::string_view name) { return name.starts_with(kFamilyPrefix) || name == kMarketPackage; }

std::optional<nlohmann::json> package_object(const TreeView& view, const TreePlace& folder) {
  auto text = view.file_text(folder.child("package.json"));
  if (!text) return std::nullopt;
  auto package = npm::package_json_from_text(*text);
  if (!package || !package->value.is_object()) return std::nullopt;
  return std::move(package->value);
}

bool has_family_modules(const TreeView& view, const TreePlace& folder) {
  const TreePlace modules = folder.child(std::string(kNodeModules));
  return view.is_folder(modules) && view.holds_name_starting(modules, kFamilyPrefix);
}

bool is_product_root(const TreeView& view, const TreePlace& folder) {
  if (view.exists(folder.child(std::string(kProductConfigFile)))) return true;
  if (auto package = package_object(view, folder); package && package->contains("zyq")) return true;
  return has_family_modules(view, folder);
}

bool is_profile_client_folder(const TreeView& view, const TreePlace& folder) {
  // "a/profiles/web/." and "a/profiles/web/" name the same folder as
  // "a/profiles/web".
  if (text::named_components(folder.path).parent_path().filename() != kProfilesFolder) return false;
  return std::ranges::any_of(kClientFolders,
                             [&](std::string_view client) { return view.is_folder(folder.child(std::string(client))); });
}

bool is_skipped_in_product_root(std::string_view name) {
  return std::ranges::find(kProductRootSkipped, name) != kProductRootSkipped.end();
}

// The layout a scan of `folder` reads it in: a client's profile under
// "profiles" is a plain folder; a product root is one; a folder named
// node_modules is npm's; everything else is a plain folder.
DirectoryLayout directory_layout(const TreeView& view, const TreePlace& folder) {
  if (!is_profile_client_folder(view, folder) && is_product_root(view, folder)) return DirectoryLayout::product_root;
  if (text::named_components(folder.path).filename() == kNodeModules) return DirectoryLayout::node_modules;
  return DirectoryLayout::plain_folder;
}

// How a folder counts as a plugin where it lies.
enum class Reading {
  // By its package.json alone: npm's places and a product root's folders.
  package,
  // By its plugin.manifest.json when it has one (a broken one makes no
  // plugin), else its package.json: a plain folder's top folders.
  manifest_or_package,
  // The same, but a broken manifest still lets the package speak: the
  // folders of a group.
  manifest_then_package,
};

enum class Found { plugin, profile, broken, nothing };

// Whether profiles met inside the folder being read are read in turn.
enum class Level { directory, inside_profile };

class Walk {
 public:
  Walk(const TreeView& view, const fs::path& directory) : view_(view) {
    for (const std::string& target : install_targets(platform::home_dir(), directory.native())) {
      std::error_code ec;
      fs::path real = fs::weakly_canonical(fs::path(target), ec);
      if (!ec) offered_.push_back(std::move(real));
    }
  }

  PluginFolderListing run(const fs::path& directory) {
    const TreePlace root{.path = directory, .names = {}};
    listing_.layout = directory_layout(view_, root);
    read(root, listing_.layout, Level::directory);
    sort_listed(listing_.folders);
    return std::move(listing_);
  }

 private:
  void read(const TreePlace& folder, DirectoryLayout layout, Level level) {
    switch (layout) {
      case DirectoryLayout::product_root: read_product_root(folder, level); return;
      case DirectoryLayout::plain_folder: read_plain_folder(folder, level); return;
      case DirectoryLayout::node_modules: read_modules(folder, ModulesFilter::all); return;
    }
  }

  void add(const TreePlace& folder, PluginInfo plugin) {
    listing_.folders.push_back({.names = folder.names, .plugin = std::move(plugin)});
  }

  std::optional<PluginInfo> package_record(const TreePlace& folder) {
    auto text = view_.file_text(folder.child("package.json"));
    if (!text) return std::nullopt;
    return plugin_package_from_text(*text, folder.path, cache_);
  }

  // A folder's plugin.manifest.json: whether it holds one, and the
  // manifest when it reads.
  struct ManifestFile {
    bool present = false;
    std::optional<PluginManifest> manifest;
  };

  ManifestFile manifest_of(const TreePlace& folder) const {
    const TreePlace file = folder.child(kPluginManifestFileName);
    if (!view_.exists(file)) return {};
    auto text = view_.file_text(file);
    if (!text) return {.present = true, .manifest = std::nullopt};
    auto manifest = parse_plugin_manifest(*text);
    if (!manifest) return {.present = true, .manifest = std::nullopt};
    return {.present = true, .manifest = std::move(*manifest)};
  }

  enum class ModulesFilter { family_only, all };

  // Packages of a folder scan's node_modules take their switch from a
  // manifest beside them: npm owns an installed package's package.json, so
  // a switch turned off there lives in the manifest, and without it the
  // next scan would show the plugin on again. A product root's packages
  // are described by their package.json alone.
  void add_package(const TreePlace& folder, ModulesFilter filter) {
    auto info = package_record(folder);
    if (!info) return;
    if (filter == ModulesFilter::all) {
      // A manifest that does not read leaves the package's record as it is.
      if (auto file = manifest_of(folder); file.manifest) info->manifest.enabled = file.manifest->enabled;
    }
    add(folder, std::move(*info));
  }

  void read_modules(const TreePlace& modules, ModulesFilter filter) {
    listing_.rows.push_back(modules.path);
    const std::vector<std::string> names = view_.folders_in(modules);
    // A profile's node_modules may hold thousands of packages: their large
    // records are moved once, never copied as the list grows.
    listing_.folders.reserve(listing_.folders.size() + names.size());
    for (const std::string& name : names) {
      if (name == kProductScope || !is_package_folder_name(name)) continue;
      const TreePlace entry = modules.child(name);
      if (name.starts_with('@')) {
        // node_modules/@scope/name packages.
        listing_.rows.push_back(entry.path);
        for (const std::string& inner : view_.folders_in(entry)) {
          if (is_package_folder_name(inner)) add_package(entry.child(inner), filter);
        }
      } else if (filter == ModulesFilter::all || is_family_package(name)) {
        add_package(entry, filter);
      }
    }
  }

  void read_product_root(const TreePlace& root, Level level) {
    const std::size_t first = listing_.folders.size();
    listing_.rows.push_back(root.path);
    const TreePlace modules = root.child(std::string(kNodeModules));
    if (view_.is_folder(modules)) read_modules(modules, ModulesFilter::family_only);
    const TreePlace sources = root.child(std::string(kPluginSources));
    if (view_.is_folder(sources)) {
      listing_.rows.push_back(sources.path);
      const bool of_profiles = is_folder_of_profiles(sources);
      for (const std::string& name : view_.folders_in(sources)) {
        if (!is_passed_over(name)) take(sources.child(name), Reading::package, of_profiles, level);
      }
    }
    const bool of_profiles = is_folder_of_profiles(root);
    for (const std::string& name : view_.folders_in(root)) {
      if (name == kNodeModules || name == kPluginSources || is_skipped_in_product_root(name) || is_passed_over(name)) {
        continue;
      }
      take(root.child(name), Reading::package, of_profiles, level);
    }

    // The first record of an id wins: node_modules before plugin-sources
    // before the root's own folders.
    std::unordered_set<std::string> seen;
    auto& folders = listing_.folders;
    folders.erase(std::remove_if(folders.begin() + static_cast<long>(first), folders.end(),
                                 [&](const ListedFolder& found) { return !seen.insert(found.plugin.manifest.id).second; }),
                  folders.end());
  }

  void read_plain_folder(const TreePlace& root, Level level) {
    listing_.rows.push_back(root.path);
    // The product itself, installed in the directory the walk reads.
    if (level == Level::directory && std::ranges::any_of(kCoreMarkers, [&](std::string_view marker) {
          return view_.exists(root.child(std::string(marker)));
        })) {
      add(root, found_plugin(agent_core_entry(root.path), root.path, false));
    }
    const bool of_profiles = is_folder_of_profiles(root);
    for (const std::string& name : view_.folders_in(root)) {
      const TreePlace folder = root.child(name);
      if (name == kNodeModules) {
        read_modules(folder, ModulesFilter::all);
        continue;
      }
      if (is_passed_over(name)) continue;
      // A folder with a manifest is described by it alone: a broken
      // manifest means a broken plugin, not one for its package.json to
      // stand in for, nor a group.
      if (take(folder, Reading::manifest_or_package, of_profiles, level) == Found::nothing) read_group(folder, level);
    }
  }

  // One level down, a folder that only groups plugins gives its first one;
  // every profile in it, before or after that one, is read as profiles are.
  void read_group(const TreePlace& group, Level level) {
    listing_.rows.push_back(group.path);
    const bool of_profiles = is_folder_of_profiles(group);
    Wanted wanted = Wanted::plugin_or_profile;
    for (const std::string& name : view_.folders_in(group)) {
      if (is_passed_over(name)) continue;
      if (take(group.child(name), Reading::manifest_then_package, of_profiles, level, wanted) == Found::plugin) {
        wanted = Wanted::profile_only;
      }
    }
  }

  enum class Wanted { plugin_or_profile, profile_only };

  // Lists `folder` when it reads as a plugin; reads a profile's own
  // plugins instead.
  Found take(const TreePlace& folder, Reading reading, bool in_folder_of_profiles, Level level,
             Wanted wanted = Wanted::plugin_or_profile) {
    std::optional<PluginInfo> plugin;
    bool broken = false;
    if (reading != Reading::package) {
      ManifestFile file = manifest_of(folder);
      if (file.manifest) {
        plugin = found_plugin(std::move(*file.manifest), folder.path, false);
      } else {
        broken = file.present && reading == Reading::manifest_or_package;
      }
    }
    if (!plugin && !broken) plugin = package_record(folder);
    if (in_folder_of_profiles || is_profile(folder, plugin.has_value())) {
      if (level == Level::directory) read(folder, directory_layout(view_, folder), Level::inside_profile);
      return Found::profile;
    }
    if (broken) return Found::broken;
    if (!plugin || wanted == Wanted::profile_only) return Found::nothing;
    add(folder, std::move(*plugin));
    return Found::plugin;
  }

  bool is_profile(const TreePlace& folder, bool reads_as_plugin) const {
    if (view_.exists(folder.child(std::string(kProductConfigFile)))) return true;
    if (auto package = package_object(view_, folder)) {
      if (package->contains("zyq")) return true;
      const auto name = package->find("name");
      if (name != package->end() && name->is_string() && name->get_ref<const std::string&>().starts_with(kProfilePrefix)) {
        return true;
      }
    }
    // A plugin may carry family packages of its own.
    if (!reads_as_plugin && has_family_modules(view_, folder)) return true;
    const fs::path real = view_.real_path(folder);
    if (real.empty()) return false;
    return real.parent_path().filename() == kProfilesFolder || std::ranges::find(offered_, real) != offered_.end();
  }

  // The product's folder of profiles, by its own name or by the name of
  // the folder it really is.
  bool is_folder_of_profiles(const TreePlace& folder) const {
    if (text::named_components(folder.path).filename() == kProfilesFolder) return true;
    return view_.real_path(folder).filename() == kProfilesFolder;
  }

  static void sort_listed(std::vector<ListedFolder>& folders) {
    // The records are large; sorting their positions and moving each
    // record once keeps a list of thousands cheap.
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t left, std::size_t right) {
      const PluginManifest& a = folders[left].plugin.manifest;
      const PluginManifest& b = folders[right].plugin.manifest;
      const bool a_core = a.type == kAgentCoreType;
      const bool b_core = b.type == kAgentCoreType;
      if (a_core != b_core) return a_core;
      return a.name < b.name;
    });
    std::vector<ListedFolder> sorted;
    sorted.reserve(folders.size());
    for (std::size_t position : order) sorted.push_back(std::move(folders[position]));
    folders = std::move(sorted);
  }

  const TreeView& view_;
  std::vector<fs::path> offered_;  // the install targets, where they really are
  PackageRootCache cache_;
  PluginFolderListing listing_;
};

}  // namespace

PluginFolderListing list_plugin_folders(const fs::path& directory, const TreeView& view) {
  return Walk(view, directory).run(directory);
}

}  // namespace zyq::inventory
