#include "npm_profile/put_back_records.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/dependency_range.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_lock_entry.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/npm_records.h"
#include "text/path_text.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kPnpmLock = "pnpm-lock.yaml";
constexpr std::string_view kPackageLock = kNpmLockFiles[0];
constexpr std::array<std::string_view, 3> kDependencyGroups = {"dependencies", "devDependencies",
                                                               "optionalDependencies"};

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

void log_left_out(const NpmPlace& place, std::string_view why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                        "未把 " + place.name + " 记入 " + text::path_text(place.profile) + " 的 npm 记录: " +
                            std::string(why));
}

const Json* member_of(const Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it == holder.end() ? nullptr : &*it;
}

// npm reads a folder's version loosely (a leading "v", leading zeros) but
// always as three numbers; without them it reads no version, and names a
// folder recorded at it missing at every later install.
bool npm_reads_as_version(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  for (int part = 0; part < 3; ++part) {
    const auto digits = std::ranges::find_if_not(version, [](char c) { return c >= '0' && c <= '9'; });
    if (digits == version.begin()) return false;
    version.remove_prefix(static_cast<std::size_t>(digits - version.begin()));
    if (part < 2 && !version.starts_with('.')) return false;
    if (part < 2) version.remove_prefix(1);
  }
  return version.empty() || version.starts_with('-') || version.starts_with('+');
}

// The version of the package in `folder` when its package.json names
// `name` (or no name, as npm takes the folder's) at a version npm writes
// and reads back.
std::optional<std::string> package_version(const fs::path& folder, std::string_view name, Json& package) {
  if (!is_real_folder(folder)) return std::nullopt;
  auto read = read_installed_package(folder);
  if (!read) return std::nullopt;
  const Json* named = member_of(*read, "name");
  const Json* version = member_of(*read, "version");
  if ((named && (!named->is_string() || named->get_ref<const std::string&>() != name)) || !version ||
      !version->is_string() || !is_recorded_version(version->get_ref<const std::string&>()) ||
      !npm_reads_as_version(version->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  package = std::move(*read);
  return version->get<std::string>();
}

// Which parts of a lock file hold npm's tree: "packages" (npm 7 and
// later), and in it the profile's own entry "" (package-lock.json only).
struct LockParts {
  bool packages = false;
  bool root = false;
};

LockParts lock_parts(const fs::path& file) {
  const auto document = read_npm_file(file);
  if (!document) return {};
  const auto packages = object_at(*document, json::object_members(document->text, document->top), "packages");
  if (!packages) return {};
  return {.packages = true, .root = find_member(packages->members, "") != nullptr};
}

// The package folders npm nested in `folder`, by name.
std::vector<std::string> nested_packages(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder / kNodeModules, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // npm's own entries there (.bin, its hidden lock) are no packages.
    if (name.starts_with('.')) continue;
    if (!name.starts_with('@')) {
      names.push_back(name);
      continue;
    }
    for (fs::directory_iterator scoped(it->path(), ec), done; !ec && scoped != done; scoped.increment(ec)) {
      names.push_back(name + "/" + scoped->path().filename().string());
    }
    ec.clear();
  }
  std::ranges::sort(names);
  return names;
}

// The lock entries of the package folder at `key` (a key of "packages")
// and of every package npm nested in it, in npm's order. An old entry that
// names the same version stays as it is; any other entry is written as
// npm writes one from the package's package.json, by its version alone.
void put_folder_entries(Json& out, const fs::path& profile, const std::string& key, const std::string& name,
                        const Json& old_packages) {
  Json package;
  const fs::path folder = profile / key;
  const auto version = package_version(folder, name, package);
  if (!version) return;
  const Json* old = member_of(old_packages, key);
  const Json* old_version = old ? member_of(*old, "version") : nullptr;
  if (old_version && *old_version == *version) {
    out[key] = *old;
  } else {
    std::error_code ec;
    const bool gyp_file = fs::is_regular_file(folder / "binding.gyp", ec);
    out[key] = npm_lock_entry(old ? *old : Json::object(), package, {.version = *version}, gyp_file);
  }
  for (const std::string& nested : nested_packages(folder)) {
    if (!npm::is_recorded_npm_name(nested)) continue;
    put_folder_entries(out, profile, key + "/" + std::string(kNodeModules) + "/" + nested, nested, old_packages);
  }
}

// Names the package in the dependency groups `groups` (as
// take_npm_records gives them): "^VERSION" in "dependencies" where no group
// names it; where one does, a plain range becomes that when `raise` says.
void name_in_groups(Json& groups, const std::string& version, bool raise) {
  bool named = false;
  for (std::string_view group : kDependencyGroups) {
    Json* wanted = groups.is_object() && groups.contains(group) ? &groups[std::string(group)] : nullptr;
    if (!wanted || !wanted->is_string()) continue;
    named = true;
    if (!raise) continue;
    if (auto raised = raised_dependency_range(wanted->get_ref<const std::string&>(), version)) *wanted = *raised;
  }
  // A new dependency takes the caret range on the version, the form the
  // profile's own entries have; a version that allows no range stands as
  // it is.
  if (!named) groups["dependencies"] = raised_dependency_range("*", version).value_or(version);
}

}  // namespace

std::optional<NpmPlace> put_back_place_of(const fs::path& plugin_folder) {
  if (auto place = npm_place_of(plugin_folder)) return place;
  const auto profile = install_target_of(plugin_folder);
  if (!profile) return std::nullopt;
  const fs::path modules = *profile / kNodeModules;
  const std::string name = plugin_folder.lexically_normal().lexically_relative(modules.lexically_normal()).generic_string();
  std::error_code ec;
  if (!npm::is_recorded_npm_name(name) || !fs::is_regular_file(*profile / kNpmPackageFile, ec) ||
      entry_exists(*profile / kPnpmLock) || std::ranges::any_of(kNpmLockFiles, [&](std::string_view lock) {
        return entry_exists(*profile / lock);
      })) {
    return std::nullopt;
  }
  return NpmPlace{*profile, name};
}

std::optional<std::string> put_back_version(const NpmPlace& place) {
  Json package;
  return package_version(place.profile / kNodeModules / place.name, place.name, package);
}

Result<void> record_put_back(const NpmPlace& place, const RecordSources& sources) {
  const auto version = put_back_version(place);
  if (!version) {
    log_left_out(place, "插件文件夹不是该包的文件夹，或其 package.json 没有 npm 可记的版本");
    return {};
  }
  const std::string own_key = std::string(kNodeModules) + "/" + place.name;
  Json records = take_npm_records(place);
  bool any_lock = false;
  bool all_at_version = true;
  bool root = false;
  for (std::string_view lock : kNpmLockFiles) {
    const LockParts parts = lock_parts(place.profile / lock);
    if (!parts.packages) continue;
    any_lock = true;
    root = root || (lock == kPackageLock && parts.root);
    Json& held = records[std::string(lock)];
    const Json* packages = member_of(held, "packages");
    const Json* own = packages ? member_of(*packages, own_key) : nullptr;
    const Json* own_version = own ? member_of(*own, "version") : nullptr;
    if (own_version && *own_version == *version) continue;
    all_at_version = false;
    Json entries = Json::object();
    put_folder_entries(entries, place.profile, own_key, place.name, packages ? *packages : Json::object());
    held["packages"] = std::move(entries);
  }
  const bool raise = !any_lock || !all_at_version;
  name_in_groups(records[std::string(kNpmPackageFile)], *version, raise);
  if (root) name_in_groups(records[std::string(kPackageLock)]["root"], *version, raise);
  return put_npm_records(place, records, sources);
}

}  // namespace zyq::npm_profile
