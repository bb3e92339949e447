/*
 * Reads a folder's package.json into a plugin record when the package belongs to the product
 * family, and decides whether an enclosing product package bundles it. A record is built by
 * read_plugin_package, then plugin_package_from_text, which calls find_package_root. That search
 * climbs at most four parent folders and asks PackageRootCache about each one, so a walk that
 * shares one cache reads each enclosing package.json only once. The JSON helpers treat a missing
 * member, or one of the wrong type, as absent rather than as an error.
 */
#include "inventory/plugin_package.h"

#include <array>

#include "inventory/agent_core_entry.h"
#include "inventory/file_text.h"
#include "inventory/found_plugin.h"
#include "npm/package_json.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAgentScope = "@quillora-ai/";
// Matches a scoped family name such as "@s/zyq-a", where the family prefix follows the scope.
constexpr std::string_view kScopedFamilyPart = "/zyq-";
constexpr std::array<std::string_view, 2> kPluginKeywords = {"quillora-harness-plugin", "zyq-plugin"};
// How far up from a plugin's parent folder the enclosing product package is
// looked for: node_modules/@scope/name reaches the profile in three steps.
constexpr int kPackageRootSearchDepth = 4;

// Any failure to read or parse gives nothing, so callers cannot tell a missing file from a
// malformed one.
std::optional<nlohmann::json> read_package_json(const fs::path& file) {
  auto text = read_file_text(file);
  if (!text) return std::nullopt;
  auto package = npm::package_json_from_text(*text);
  if (!package) return std::nullopt;
  return std::move(package->value);
}

// Null both for a non-object and for a missing key; the pointer lives only as long as `object`.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_member(const nlohmann::json& object, std::string_view key, std::string fallback) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// A text member, or the text member `inner` of an object member, as npm
// allows for "author" and "repository".
std::string string_or_member(const nlohmann::json& object, std::string_view key, std::string_view inner) {
  const auto* value = member(object, key);
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  // A value that is neither text nor an object gives empty text, because member rejects
  // non-objects: "author": {"name": "A"} gives "A", and "author": 5 gives "".
  return string_member(*value, inner, {});
}

// The npm name taken from the last two named components: .../node_modules/@s/zyq-a gives
// "@s/zyq-a", and .../node_modules/zyq-b gives "zyq-b".
std::string package_name_from_path(const fs::path& folder) {
  const fs::path self = text::named_components(folder);
  const std::string own = text::path_text(self.filename());
  const std::string parent = text::path_text(self.parent_path().filename());
  if (parent.starts_with('@')) return parent + "/" + own;
  return own;
}

// Every name the enclosing package lists: the keys of "dependencies" and the
// text elements of "zyq" → "profile" → "bundles".
std::unordered_set<std::string> listed_packages(const nlohmann::json& root) {
  std::unordered_set<std::string> names;
  if (const auto* dependencies = member(root, "dependencies"); dependencies != nullptr && dependencies->is_object()) {
    for (const auto& [name, version] : dependencies->items()) names.insert(name);
  }
  const auto* zyq = member(root, "zyq");
  const auto* profile = zyq != nullptr ? member(*zyq, "profile") : nullptr;
  const auto* bundles = profile != nullptr ? member(*profile, "bundles") : nullptr;
  if (bundles != nullptr && bundles->is_array()) {
    for (const auto& bundle : *bundles) {
      if (bundle.is_string()) names.insert(bundle.get<std::string>());
    }
  }
  return names;
}

std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

}  // namespace

// A null or any other non-array value never marks a plugin, and non-text elements are skipped.
bool is_plugin_package(const nlohmann::json& keywords) {
  if (!keywords.is_array()) return false;
  for (const auto& keyword : keywords) {
    if (!keyword.is_string()) continue;
    for (auto marker : kPluginKeywords) {
      if (keyword.get_ref<const std::string&>() == marker) return true;
    }
  }
  return false;
}

std::string github_repo_from_repository(std::string_view repository) {
  std::string_view text = strip_repeated_prefix(repository, "git+");
  text = strip_repeated_prefix(text, "git://");
  // npm's long forms name the host; only GitHub's are kept.
  for (std::string_view prefix : {"https://github.com/", "ssh://git@github.com/", "git@github.com:"}) {
    if (text.starts_with(prefix)) return std::string(strip_repeated_suffix(text.substr(prefix.size()), ".git"));
  }
  // The shorthand is npm's own and is kept as written.
  if (text.starts_with("github:")) return std::string(text.substr(7));
  return {};
}

const PackageRootCache::Enclosing& PackageRootCache::at(const fs::path& folder) {
  // Keyed by the native path text; an existing entry is returned without reading again, and
  // references into the unordered_map stay valid as later folders are added.
  auto [it, inserted] = folders_.try_emplace(folder.native());
  if (!inserted) return it->second;
  const fs::path candidate = folder / "package.json";
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) {
    it->second.absent = true;
  } else if (auto root = read_package_json(candidate)) {
    it->second.listed = listed_packages(*root);
  }
  return it->second;
}

bool find_package_root(const fs::path& folder, PackageRootCache& cache) {
  fs::path current = text::named_components(folder);
  for (int step = 0; step < kPackageRootSearchDepth; ++step) {
    fs::path parent = current.parent_path();
    // A relative path runs out of parents (the working folder is not one of
    // them), and "/" is its own.
    if (parent.empty() || parent == current) return false;
    current = std::move(parent);
    const auto& enclosing = cache.at(current);
    // The first folder that holds a package.json decides. For /p/node_modules/@s/zyq-a the third
    // step reaches /p, and a /p file that does not list "@s/zyq-a" gives false without looking
    // higher.
    if (enclosing.absent) continue;
    return enclosing.listed && enclosing.listed->contains(package_name_from_path(folder));
  }
  return false;
}

bool find_package_root(const fs::path& folder) {
  PackageRootCache cache;
  return find_package_root(folder, cache);
}

std::optional<PluginInfo> read_plugin_package(const fs::path& folder, PackageRootCache& cache) {
  auto text = read_file_text(folder / "package.json");
  if (!text) return std::nullopt;
  return plugin_package_from_text(*text, folder, cache);
}

std::optional<PluginInfo> plugin_package_from_text(std::string_view text, const fs::path& folder,
                                                   PackageRootCache& cache) {
  auto read = npm::package_json_from_text(text);
  if (!read) return std::nullopt;
  const nlohmann::json* package = &read->value;
  const auto* name_value = member(*package, "name");
  if (name_value == nullptr || !name_value->is_string()) return std::nullopt;
  const std::string name = name_value->get<std::string>();

  // Profiles are packages of the family but never plugins themselves.
  if (name.starts_with(kProfilePrefix)) return std::nullopt;

  // This runs only after the profile test above, which has to come before the family-prefix test
  // because "zyq-profile-x" also starts with "zyq-". A bundled package counts as a plugin whatever
  // its name.
  const bool bundled = find_package_root(folder, cache);
  const auto* keywords = member(*package, "keywords");
  const bool plugin = bundled || name.starts_with(kFamilyPrefix) || name.find(kScopedFamilyPart) != std::string::npos ||
                      (keywords != nullptr && is_plugin_package(*keywords));
  if (!plugin) return std::nullopt;

  PluginManifest manifest;
  manifest.id = name;
  manifest.name = name;
  manifest.description = string_member(*package, "description", "");
  manifest.github_repo = github_repo_from_repository(string_or_member(*package, "repository", "url"));
  // A package without a text version reads as 0.0.0.
  manifest.current_version = string_member(*package, "version", "0.0.0");
  manifest.enabled = true;
  // "@quillora-ai/x" and "zyqmarket" are typed as the agent core; every other match is typed
  // "plugin".
  manifest.type = (name.starts_with(kAgentScope) || name == kMarketPackage) ? kAgentCoreType : "plugin";
  manifest.author = string_or_member(*package, "author", "name");
  manifest.homepage = string_member(*package, "homepage", "");
  return found_plugin(std::move(manifest), folder, bundled);
}

std::optional<PluginInfo> read_plugin_package(const fs::path& folder) {
  PackageRootCache cache;
  return read_plugin_package(folder, cache);
}

}  // namespace zyq::inventory
