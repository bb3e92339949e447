/*
 * Decides, from the names of a path below a scanned directory, how many leading names form the
 * plugin folder the path lies in, following the layouts the scan reads. directory_layout picks the
 * layout, and plugin_folder_length hands the names to PlaceRule, which dispatches by layout and
 * re-enters itself for a profile found in a plain folder. Questions that need the disk (does a
 * folder read as a plugin, is it a profile) go through PlaceFacts, so the rule itself looks only
 * at names. place_facts_on_disk answers them by reading files below the directory.
 */
#include "inventory/plugin_folder_places.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "inventory/file_text.h"
#include "inventory/entry_kinds.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_package.h"
#include "json/json.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfilesFolder = "profiles";
constexpr std::array<std::string_view, 4> kClientFolders = {"desktop", "web", "cli", "mobile"};
constexpr std::string_view kProductConfigFile = "cordis.yml";
constexpr std::string_view kFamilyPrefix = "zyq-";
constexpr std::string_view kMarketPackage = "zyqmarket";
constexpr std::string_view kProfilePrefix = "zyq-profile-";

// A product root's folders that the scan never reads as plugins (with
// node_modules and plugin-sources, which have rules of their own).
constexpr std::array<std::string_view, 4> kProductRootSkipped = {"tmp", ".git", ".zyq-market", ".pnpm-store"};

// Names that npm and pnpm obey wherever a folder of theirs holds them, and
// the marks that make the scan read a folder as the product's own: a
// folder of such a name is never a plugin folder.
constexpr std::array<std::string_view, 10> kReservedNames = {
    "package.json",  "package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml", "pnpm-workspace.yaml",
    "node_modules",  kProductConfigFile,  "VERSION",             "zyq-agent",      "zyq-agent.exe",
};

// True only when the parent is named "profiles" and at least one client folder exists inside.
bool is_profile_client_folder(const fs::path& root) {
  // "a/profiles/web/." and "a/profiles/web/" name the same folder as
  // "a/profiles/web".
  if (text::named_components(root).parent_path().filename() != kProfilesFolder) return false;
  return std::ranges::any_of(kClientFolders,
                             [&](std::string_view client) { return is_folder(root / std::string(client)); });
}

// A missing file, unreadable JSON or a non-object all give nullopt, so callers can use object
// lookups such as contains directly.
std::optional<nlohmann::json> package_of(const fs::path& folder) {
  auto text = read_file_text(folder / "package.json");
  if (!text) return std::nullopt;
  auto value = json::read_text<nlohmann::json>(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

bool has_family_package(const fs::path& root) {
  const fs::path modules = root / std::string(kNodeModules);
  if (!is_folder(modules)) return false;
  std::error_code ec;
  fs::directory_iterator it(modules, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // Any error while opening or advancing the iterator ends the search with false, so an
    // unreadable node_modules counts as holding no family package.
    if (ec) break;
    // Only the zyq- prefix counts here; a lone zyqmarket entry does not make a product root.
    if (it->path().filename().native().starts_with(kFamilyPrefix)) return true;
  }
  return false;
}

// A name a plugin folder may have: no hidden name (npm keeps its own
// entries under those), nothing npm, pnpm or the product reads as theirs.
bool is_plugin_folder_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && std::ranges::find(kReservedNames, name) == kReservedNames.end();
}

enum class ModulesFilter { family_only, all };

// The length of the package folder `rest` lies in below a node_modules
// folder: NAME, or @scope/NAME outside the product's scope.
std::optional<std::size_t> package_place(std::span<const std::string> rest, ModulesFilter filter) {
  if (rest.empty() || !is_plugin_folder_name(rest[0])) return std::nullopt;
  // A scoped package needs a name inside the package folder: "@s/pkg/index.js" gives 2, while
  // "@s/pkg", a lone "@" or the product's scope give none.
  if (rest[0].starts_with('@')) {
    if (rest[0] == kProductScope || rest[0].size() == 1 || rest.size() < 3 || !is_plugin_folder_name(rest[1])) {
      return std::nullopt;
    }
    return 2;
  }
  // Under a product root only family packages count: "lodash/index.js" gives none there, but 1
  // when read with all.
  if (filter == ModulesFilter::family_only && !is_family_package(rest[0])) return std::nullopt;
  // A bare package name is the package folder itself, so it lies in no plugin folder.
  if (rest.size() < 2) return std::nullopt;
  return 1;
}

// `base` is the count of names already consumed by enclosing folders; each method returns the
// total length of the plugin folder, counted from the path's first name.
class PlaceRule {
 public:
  PlaceRule(std::span<const std::string> names, const PlaceFacts& facts) : names_(names), facts_(facts) {}

  std::optional<std::size_t> in(DirectoryLayout layout, std::size_t base) const {
    const auto rest = names_.subspan(base);
    // A path ending exactly at `base` is the directory or profile itself, which lies in no plugin
    // folder.
    if (rest.empty()) return std::nullopt;
    switch (layout) {
      case DirectoryLayout::node_modules: return package_at(base, ModulesFilter::all);
      case DirectoryLayout::product_root: return in_product_root(base, rest);
      case DirectoryLayout::plain_folder: return in_plain_folder(base, rest);
    }
    return std::nullopt;
  }

 private:
  std::span<const std::string> folder(std::size_t length) const { return names_.first(length); }

  std::optional<std::size_t> plugin(std::size_t length, PluginReading reading) const {
    // At least one name must follow the folder, because the path has to lie inside it, and the
    // facts must read those leading names as a plugin.
    if (length >= names_.size() || !facts_.is_plugin(folder(length), reading)) return std::nullopt;
    return length;
  }

  std::optional<std::size_t> package_at(std::size_t base, ModulesFilter filter) const {
    const auto place = package_place(names_.subspan(base), filter);
    if (!place) return std::nullopt;
    return plugin(base + *place, PluginReading::package);
  }

  std::optional<std::size_t> in_product_root(std::size_t base, std::span<const std::string> rest) const {
    if (rest[0] == kNodeModules) return package_at(base + 1, ModulesFilter::family_only);
    if (rest[0] == kPluginSources) {
      if (rest.size() < 3 || !is_plugin_folder_name(rest[1])) return std::nullopt;
      // "plugin-sources/NAME/file" gives base + 2.
      return plugin(base + 2, PluginReading::package);
    }
    // Hidden, reserved and skipped top folders, such as tmp or .git, hold no plugin.
    if (!is_plugin_folder_name(rest[0]) || is_skipped_in_product_root(rest[0])) {
      return std::nullopt;
    }
    return plugin(base + 1, PluginReading::package);
  }

  std::optional<std::size_t> in_plain_folder(std::size_t base, std::span<const std::string> rest) const {
    if (rest[0] == kNodeModules) return package_at(base + 1, ModulesFilter::all);
    if (!is_plugin_folder_name(rest[0]) || rest.size() < 2) return std::nullopt;
    // A profile is read by the product-root rule below it: for "p/node_modules/zyq-x/a", base 1
    // leads to package_at(2), which gives 2 + 1 = 3.
    if (facts_.is_profile(folder(base + 1))) return in(DirectoryLayout::product_root, base + 1);
    if (auto top = plugin(base + 1, PluginReading::manifest_or_package)) return top;
    // A folder that only groups plugins: the plugin folders inside it.
    if (rest.size() < 3 || !is_plugin_folder_name(rest[1])) return std::nullopt;
    return plugin(base + 2, PluginReading::manifest_or_package);
  }

  // Both members are views, so a PlaceRule must not outlive the names and facts it was built from.
  std::span<const std::string> names_;
  const PlaceFacts& facts_;
};

}  // namespace

bool is_family_package(std::string_view name) { return name.starts_with(kFamilyPrefix) || name == kMarketPackage; }

bool is_skipped_in_product_root(std::string_view name) {
  return std::ranges::find(kProductRootSkipped, name) != kProductRootSkipped.end();
}

bool is_product_root(const fs::path& folder) {
  if (exists_entry(folder / std::string(kProductConfigFile))) return true;
  if (auto package = package_of(folder); package && package->contains("zyq")) return true;
  return has_family_package(folder);
}

DirectoryLayout directory_layout(const fs::path& directory) {
  // The profile-client check comes first, so such a folder stays plain even with a cordis.yml. A
  // product root named node_modules still reads as a product root.
  if (!is_profile_client_folder(directory) && is_product_root(directory)) return DirectoryLayout::product_root;
  if (text::named_components(directory).filename() == kNodeModules) return DirectoryLayout::node_modules;
  return DirectoryLayout::plain_folder;
}

std::optional<std::size_t> plugin_folder_length(DirectoryLayout layout, std::span<const std::string> names,
                                                const PlaceFacts& facts) {
  return PlaceRule(names, facts).in(layout, 0);
}

bool is_profile(const ProfileSigns& signs, bool in_folder_of_profiles) {
  if (signs.product_config || signs.product_key || signs.profile_package) return true;
  // Family modules alone mark a profile only when the folder is not itself a plugin.
  if (signs.family_modules && !signs.reads_as_plugin) return true;
  // In a folder of profiles, a package.json is enough even when the folder also reads as a plugin.
  return in_folder_of_profiles && signs.package_file;
}

ProfileSigns profile_signs_on_disk(const fs::path& folder) {
  ProfileSigns signs;
  signs.product_config = exists_entry(folder / std::string(kProductConfigFile));
  signs.package_file = exists_entry(folder / "package.json");
  if (auto package = package_of(folder)) {
    signs.product_key = package->contains("zyq");
    const auto name = package->find("name");
    signs.profile_package = name != package->end() && name->is_string() &&
                            name->get_ref<const std::string&>().starts_with(kProfilePrefix);
  }
  signs.family_modules = has_family_package(folder);
  // Read the way a plain folder's top folders are read, the one place these signs are asked about.
  signs.reads_as_plugin = reads_as_plugin_on_disk(folder, PluginReading::manifest_or_package);
  return signs;
}

bool reads_as_plugin_on_disk(const fs::path& folder, PluginReading reading) {
  if (!is_folder(folder)) return false;
  // A folder with a manifest is described by it alone.
  if (reading == PluginReading::manifest_or_package && has_plugin_manifest(folder)) {
    // A manifest that is present but unreadable gives false; package.json is not consulted.
    return read_plugin_manifest(folder).has_value();
  }
  return read_plugin_package(folder).has_value();
}

PlaceFacts place_facts_on_disk(const fs::path& directory) {
  // Worked out once for the whole directory and shared by every is_profile answer.
  const bool in_folder_of_profiles = is_folder_of_profiles(directory);
  // `directory` is captured by copy, and both functions capture `below` by copy, so the returned
  // facts do not depend on the caller's path.
  const auto below = [directory](std::span<const std::string> names) {
    fs::path path = directory;
    for (const std::string& name : names) path /= name;
    return path;
  };
  return {
      .is_plugin = [below](std::span<const std::string> folder,
                           PluginReading reading) { return reads_as_plugin_on_disk(below(folder), reading); },
      .is_profile =
          [below, in_folder_of_profiles](std::span<const std::string> folder) {
            return is_profile(profile_signs_on_disk(below(folder)), in_folder_of_profiles);
          },
  };
}

bool is_folder_of_profiles(const fs::path& directory) {
  if (text::named_components(directory).filename() == kProfilesFolder) return true;
  // Reached through a link of another name, it is still where installs go.
  std::error_code ec;
  // canonical needs the path to exist; any error leaves the answer false.
  const fs::path real = fs::canonical(directory, ec);
  return !ec && real.filename() == kProfilesFolder;
}

}  // namespace zyq::inventory
