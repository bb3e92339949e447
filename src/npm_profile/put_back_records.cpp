#include "npm_profile/put_back_records.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm/npm_own_files.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/dependency_range.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/json_member.h"
#include "npm_profile/nested_packages.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_keeps_as_is.h"
#include "npm_profile/npm_lock_entry.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/program_links.h"
#include "platform/whole_file.h"
#include "npm_profile/registry_range.h"
#include "text/path_text.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kPnpmLock = "pnpm-lock.yaml";
// What npm writes at its first install in a folder, before it names a package.
constexpr std::string_view kStartedPackage = "{\n  \"dependencies\": {}\n}\n";

void log_left_out(const NpmPlace& place, std::string_view why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                        "未把 " + place.name + " 记入 " + text::path_text(place.profile) + " 的 npm 记录: " +
                            std::string(why));
}

// npm reads a folder's version loosely (a leading "v", leading zeros) but
// always as three numbers; without them it reads no version, and names a
// folder recorded at it missing at every later install.
bool npm_reads_as_version(std::string_view version) { return npm_read_version(version).has_value(); }

// The version of the package in `folder` when its package.json names
// `name` (or no name, as npm takes the folder's) at a version npm writes
// and reads back.
std::optional<std::string> package_version(const fs::path& folder, std::string_view name, Json& package) {
  if (!is_real_folder(folder)) return std::nullopt;
  auto read = npm::read_installed_package(folder);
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

// The locks at the profile's top (npm-shrinkwrap.json, package-lock.json)
// that hold the profile's own entry "", which names the profile's
// dependencies as its package.json does.
std::vector<std::string> locks_with_root_entry(const NpmTree& tree) {
  std::vector<std::string> names;
  for (const TreeLock& lock : tree.locks()) {
    if (lock.name != npm::kNpmHiddenLock && find_member(lock.packages, "") != nullptr) names.emplace_back(lock.name);
  }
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
  for (const std::string& nested : nested_packages(folder, LinkedEntries::listed)) {
    if (!npm::is_recorded_npm_name(nested)) continue;
    put_folder_entries(out, profile, key + "/" + std::string(kNodeModules) + "/" + nested, nested, old_packages);
  }
}

// Names the package in the dependency groups `groups` (as
// take_npm_records gives them): "^VERSION" in "dependencies" where no group
// names it; where one does, a plain range becomes that when `raise` says.
void name_in_groups(Json& groups, const std::string& version, bool raise) {
  bool named = false;
  for (std::string_view group : npm::kProfileInstallGroups) {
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

// Why a range the profile gives the package (in `groups`, as
// take_npm_records gives them) would make npm fetch another version; none
// when each accepts `version`.
std::optional<std::string> unmet_profile_range(const Json& groups, std::string_view file, const std::string& name,
                                               const std::string& version) {
  const auto read = npm_read_version(version);
  for (std::string_view group : npm::kProfileInstallGroups) {
    const Json* wanted = member_of(groups, group);
    if (!wanted) continue;
    const auto range = wanted->is_string() ? parse_registry_range(wanted->get_ref<const std::string&>()) : std::nullopt;
    if (!read || !range || !range_accepts(*range, *read)) {
      return std::string(file) + " 中 " + name + " 的版本要求 " +
             (wanted->is_string() ? wanted->get<std::string>() : wanted->dump()) + " 不含版本 " + version;
    }
  }
  return std::nullopt;
}

// What npm's files name for the package now (see LeftOutPackage).
std::optional<std::string> what_npm_puts_back(const NpmPlace& place) {
  const Json records = take_npm_records(place);
  const std::string own_key = std::string(kNodeModules) + "/" + place.name;
  for (std::string_view lock : npm::kNpmLockFiles) {
    const Json* held = member_of(records, lock);
    if (!held) continue;
    const Json* packages = member_of(*held, "packages");
    const Json* own = packages ? member_of(*packages, own_key) : nullptr;
    for (const Json* entry : {own, member_of(*held, "dependencies")}) {
      const Json* version = entry ? member_of(*entry, "version") : nullptr;
      if (version && version->is_string()) return version->get<std::string>();
    }
  }
  if (const Json* groups = member_of(records, npm::kNpmPackageFile)) {
    for (std::string_view group : npm::kProfileInstallGroups) {
      const Json* wanted = member_of(*groups, group);
      if (wanted && wanted->is_string()) return wanted->get<std::string>();
    }
  }
  return std::nullopt;
}

// Whether each program of the package has its link in the profile's
// node_modules/.bin now.
std::optional<std::string> unlinked_program(const NpmPlace& place) {
  const auto package = npm::read_installed_package(place.profile / kNodeModules / place.name);
  const auto programs = package ? package_programs(*package, place.name)
                                : std::expected<std::vector<PackageProgram>, std::string>();
  if (!programs) return programs.error();
  for (const PackageProgram& program : *programs) {
    std::error_code ec;
    if (!fs::exists(place.profile / kNodeModules / ".bin" / program.name, ec)) {
      return "程序 " + program.name + " 在 node_modules/.bin 中没有链接";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<NpmPlace> put_back_place_of(const fs::path& plugin_folder) {
  if (auto place = npm_place_of(plugin_folder)) return place;
  const auto profile = install_target_of(plugin_folder);
  if (!profile || !is_modules_package(plugin_folder)) return std::nullopt;
  const fs::path modules = *profile / kNodeModules;
  const std::string name = plugin_folder.lexically_normal().lexically_relative(modules.lexically_normal()).generic_string();
  std::error_code ec;
  if (!fs::is_regular_file(*profile / npm::kNpmPackageFile, ec) || inventory::exists_entry(*profile / kPnpmLock) ||
      std::ranges::any_of(npm::kNpmLockFiles,
                          [&](std::string_view lock) { return inventory::exists_entry(*profile / lock); })) {
    return std::nullopt;
  }
  return NpmPlace{*profile, name};
}

std::optional<std::string> put_back_version(const NpmPlace& place) {
  Json package;
  return package_version(place.profile / kNodeModules / place.name, place.name, package);
}

Result<std::optional<LeftOutPackage>> record_put_back(const NpmPlace& place, const RecordSources& sources) {
  const auto left_out = [&](std::string why) -> Result<std::optional<LeftOutPackage>> {
    log_left_out(place, why);
    return LeftOutPackage{place, std::move(why), what_npm_puts_back(place)};
  };
  // Records written around a file that npm reads and we cannot would name
  // the package in some of npm's files and not in the one npm goes by.
  if (auto unreadable = unreadable_npm_file(place.profile)) {
    return left_out("无法读取 npm 的文件 " + text::path_text(unreadable->path) + "（" + unreadable->why + "）");
  }
  const NpmTree tree(place.profile);
  if (auto why = why_npm_would_not_keep(place, tree, OwnPrograms::linked_after)) return left_out(*why);
  // npm links them at its install; a package without them npm fetches anew.
  if (auto why = make_program_links(place)) return left_out(*why);
  if (auto why = unlinked_program(place)) return left_out(*why);
  const auto version = put_back_version(place);
  if (!version) return left_out("插件文件夹不是该包的文件夹，或其 package.json 没有 npm 可记的版本");
  const std::string own_key = std::string(kNodeModules) + "/" + place.name;
  Json records = take_npm_records(place);
  bool all_at_version = true;
  for (const TreeLock& lock : tree.locks()) {
    Json& held = records[std::string(lock.name)];
    const Json* packages = member_of(held, "packages");
    const Json* own = packages ? member_of(*packages, own_key) : nullptr;
    const Json* own_version = own ? member_of(*own, "version") : nullptr;
    if (!own_version || *own_version != *version) all_at_version = false;
    // Entries that name the same version stay as they are; what npm nested
    // in the folder (or a pack carried into it) gets entries of its own.
    Json entries = Json::object();
    put_folder_entries(entries, place.profile, own_key, place.name, packages ? *packages : Json::object());
    if (packages && *packages == entries) continue;
    held["packages"] = std::move(entries);
  }
  const bool raise = tree.locks().empty() || !all_at_version;
  name_in_groups(records[std::string(npm::kNpmPackageFile)], *version, raise);
  if (auto why =
          unmet_profile_range(records[std::string(npm::kNpmPackageFile)], npm::kNpmPackageFile, place.name, *version)) {
    return left_out(*why);
  }
  for (const std::string& lock : locks_with_root_entry(tree)) {
    name_in_groups(records[lock]["root"], *version, raise);
    if (auto why = unmet_profile_range(records[lock]["root"], lock, place.name, *version)) return left_out(*why);
  }
  if (!accepted_npm_records(place, records, record_origins(place, sources))) return left_out("记录未通过检查");
  if (auto written = put_npm_records(place, records, sources); !written) return std::unexpected(written.error());
  return std::nullopt;
}

Result<bool> start_npm_profile(const fs::path& folder) {
  if (inventory::exists_entry(folder / npm::kNpmPackageFile) || inventory::exists_entry(folder / kPnpmLock) ||
      std::ranges::any_of(npm::kNpmLockFiles,
                          [&](std::string_view lock) { return inventory::exists_entry(folder / lock); }) ||
      !is_real_folder(folder / kNodeModules)) {
    return false;
  }
  if (auto written = platform::replace_file(folder / npm::kNpmPackageFile, std::string(kStartedPackage), {});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return true;
}

void drop_unused_npm_profile(const fs::path& folder) {
  const auto text = platform::read_whole_file(folder / npm::kNpmPackageFile);
  std::error_code ec;
  if (text && *text == kStartedPackage) fs::remove(folder / npm::kNpmPackageFile, ec);
}

}  // namespace zyq::npm_profile
