#include "npm_profile/npm_records.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "diagnostics/log.h"
#include "inventory/file_text.h"
#include "json/document_edit.h"
#include "json/document_spans.h"
#include "json/document_value.h"
#include "net/loggable_address.h"
#include "npm/dependency_groups.h"
#include "npm/installed_package.h"
#include "npm/npm_own_files.h"
#include "npm_profile/dependency_range.h"
#include "npm_profile/json_member.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_lock_entry.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/pnpm_profile.h"
#include "platform/file_identity.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNodeModules = "node_modules";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The folder that holds the node_modules the plugin folder sits in, and the
// package name its place there gives.
struct ModulesSpot {
  fs::path profile;
  std::string name;
};

std::optional<ModulesSpot> modules_spot(const fs::path& plugin_folder) {
  fs::path folder = plugin_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const fs::path parent = folder.parent_path();
  const std::string base = folder.filename().string();
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  ModulesSpot spot;
  if (parent.filename() == kNodeModules) {
    spot = {parent.parent_path(), base};
  } else if (parent.filename().string().starts_with('@') && parent.parent_path().filename() == kNodeModules) {
    spot = {parent.parent_path().parent_path(), parent.filename().string() + "/" + base};
  } else {
    return std::nullopt;
  }
  // The name becomes a key of npm's files, which are UTF-8 text.
  if (!text::is_valid_utf8(spot.name)) return std::nullopt;
  if (spot.profile.empty()) spot.profile = ".";
  return spot;
}

using json::Member;
using json::Span;

std::string package_key(const std::string& name) { return std::string(kNodeModules) + "/" + name; }


// The object reached from the top through `path`, members of members.
std::optional<ObjectAt> locate(const NpmFile& file, std::initializer_list<std::string_view> path) {
  ObjectAt at{file.top, json::object_members(file.text, file.top)};
  for (std::string_view key : path) {
    auto next = object_at(file, at.members, key);
    if (!next) return std::nullopt;
    at = std::move(*next);
  }
  return at;
}

// The package's dependency entries in the groups of `holder` (a
// package.json or the lock's root package), each with the key before it.
Json dependency_entries(const NpmFile& file, const ObjectAt& holder, const std::string& name) {
  Json entries = Json::object();
  for (std::string_view group : npm::kProfileInstallGroups) {
    auto members = object_at(file, holder.members, group);
    if (!members) continue;
    for (std::size_t i = 0; i < members->members.size(); ++i) {
      if (members->members[i].key != name) continue;
      entries[std::string(group)] = json::value_at(file.text, members->members[i].value);
      entries["after"][std::string(group)] = i == 0 ? std::string() : members->members[i - 1].key;
    }
  }
  return entries;
}

// Where a key goes among members that npm keeps sorted.
std::size_t sorted_position(const std::vector<Member>& members, const std::string& key) {
  const auto after = std::ranges::find_if(members, [&](const Member& member) { return member.key > key; });
  return static_cast<std::size_t>(after - members.begin());
}

// Makes the groups of the object at `path` hold the package's entries of
// `entries` and no other. An entry that is there now keeps its place and
// only takes the value; one that is not goes right after the key it
// followed when that key is still there, else where npm would sort it. A
// group that is gone comes back at the object's end.
void put_dependency_entries(NpmFile& file, std::initializer_list<std::string_view> path, const std::string& name,
                            const Json* entries) {
  const Json* hints = entries ? member_of(*entries, "after") : nullptr;
  for (std::string_view group : npm::kProfileInstallGroups) {
    const Json* wanted = entries ? member_of(*entries, group) : nullptr;
    auto holder = locate(file, path);
    if (!holder) return;
    auto members = object_at(file, holder->members, group);
    if (!members) {
      if (!wanted) continue;
      apply_npm_edits(file, {json::insert_members(file.text, file.layout, holder->span, holder->members,
                                                  holder->members.size(),
                                                  {{std::string(group), Json::object({{name, *wanted}})}})});
      continue;
    }
    if (const Member* current = find_member(members->members, name)) {
      // The last of the key's members, which npm reads, keeps its place and
      // takes the value, or goes when none is wanted; earlier repeats go.
      std::vector<bool> removed;
      for (const Member& member : members->members) {
        removed.push_back(member.key == name && (!wanted || &member != current));
      }
      std::vector<json::Edit> edits;
      if (std::ranges::find(removed, true) != removed.end()) {
        edits = json::remove_members(members->span, members->members, removed);
      }
      if (wanted && json::value_at(file.text, current->value) != *wanted) {
        edits.push_back(json::replace_value(file.text, file.layout, *current, *wanted));
      }
      apply_npm_edits(file, std::move(edits));
      continue;
    }
    if (!wanted) continue;
    std::size_t position = sorted_position(members->members, name);
    if (const Json* hint = hints ? member_of(*hints, group) : nullptr; hint && hint->is_string()) {
      const auto& before = hint->get_ref<const std::string&>();
      if (before.empty()) {
        position = 0;
      } else if (auto it = std::ranges::find_if(members->members, [&](const Member& m) { return m.key == before; });
                 it != members->members.end()) {
        position = static_cast<std::size_t>(it - members->members.begin()) + 1;
      }
    }
    apply_npm_edits(file, {json::insert_members(file.text, file.layout, members->span, members->members, position,
                                                {{name, *wanted}})});
  }
}

// Inserts members where npm would sort them; those that go to one place go
// in together, in their given order.
void insert_sorted(NpmFile& file, std::initializer_list<std::string_view> path, const Json& added) {
  if (!added.is_object() || added.empty()) return;
  auto object = locate(file, path);
  if (!object) return;
  std::vector<std::pair<std::size_t, std::vector<json::NewMember>>> places;
  for (const auto& [key, value] : added.items()) {
    const std::size_t position = sorted_position(object->members, key);
    auto it = std::ranges::find_if(places, [&](const auto& place) { return place.first == position; });
    if (it == places.end()) {
      places.push_back({position, {}});
      it = std::prev(places.end());
    }
    it->second.emplace_back(key, value);
  }
  std::vector<json::Edit> edits;
  for (const auto& [position, members] : places) {
    edits.push_back(json::insert_members(file.text, file.layout, object->span, object->members, position, members));
  }
  apply_npm_edits(file, std::move(edits));
}

// Makes the object at `path` hold, of the keys `owned` picks, exactly those
// of `wanted`: a key that is there now keeps its place and takes the new
// value, the others go, and new ones go where npm would sort them.
void put_owned_members(NpmFile& file, std::initializer_list<std::string_view> path,
                       const std::function<bool(const std::string&)>& owned, const Json& wanted) {
  auto object = locate(file, path);
  if (!object) return;
  std::vector<bool> removed;
  std::vector<json::Edit> edits;
  Json added = Json::object();
  for (const auto& [key, value] : wanted.items()) {
    if (owned(key) && !find_member(object->members, key)) added[key] = value;
  }
  for (const Member& member : object->members) {
    if (!owned(member.key)) {
      removed.push_back(false);
      continue;
    }
    // Of a repeated key only the last one, which npm reads, stays.
    const Json* value = member_of(wanted, member.key);
    const bool kept = value && find_member(object->members, member.key) == &member;
    removed.push_back(!kept);
    if (kept && json::value_at(file.text, member.value) != *value) {
      edits.push_back(json::replace_value(file.text, file.layout, member, *value));
    }
  }
  if (std::ranges::find(removed, true) != removed.end()) {
    for (auto& edit : json::remove_members(object->span, object->members, removed)) edits.push_back(std::move(edit));
  }
  apply_npm_edits(file, std::move(edits));
  insert_sorted(file, path, added);
}

// Raises every plain dependency range on the package to the new version.
void raise_dependency_ranges(const NpmFile& file, const ObjectAt& holder, const std::string& name,
                             const std::string& version, std::vector<json::Edit>& edits) {
  for (std::string_view group : npm::kProfileInstallGroups) {
    auto members = object_at(file, holder.members, group);
    if (!members) continue;
    const Member* entry = find_member(members->members, name);
    if (!entry || !json::is_string(file.text, entry->value)) continue;
    if (auto raised = raised_dependency_range(json::string_value(file.text, entry->value), version)) {
      edits.push_back(json::replace_value(file.text, file.layout, *entry, Json(std::move(*raised))));
    }
  }
}

// The first failure of the files' writes, each of which was tried.
void keep_first_failure(Result<void>& outcome, Result<void> written) {
  if (outcome && !written) outcome = std::move(written);
}

// An entry of a lock file of npm 6 and before, which holds no more than
// the version and where it came from.
Json described_installed(Json entry, const InstalledArchive& installed) {
  entry["version"] = installed.version;
  if (installed.resolved && installed.integrity) {
    entry["resolved"] = *installed.resolved;
    entry["integrity"] = *installed.integrity;
  } else {
    entry.erase("resolved");
    entry.erase("integrity");
  }
  return entry;
}

// The origins the package's entries in the lock files name now.
void add_recorded_origins(RegistryOrigins& origins, const Json& records) {
  for (std::string_view lock : npm::kNpmLockFiles) {
    const Json* held = member_of(records, lock);
    const Json* packages = held ? member_of(*held, "packages") : nullptr;
    if (!packages || !packages->is_object()) continue;
    for (const auto& [key, entry] : packages->items()) {
      const Json* resolved = member_of(entry, "resolved");
      if (!resolved || !resolved->is_string()) continue;
      add_registry_origin(origins, resolved->get_ref<const std::string&>());
    }
  }
}

// Whether the lock files name the package at `version` wherever they hold
// it, and hold it somewhere.
bool locks_name_version(const Json& records, const std::string& name, const std::string& version) {
  bool named = false;
  for (std::string_view lock : npm::kNpmLockFiles) {
    const Json* held = member_of(records, lock);
    if (!held) continue;
    const Json* packages = member_of(*held, "packages");
    const Json* own = packages ? member_of(*packages, package_key(name)) : nullptr;
    for (const Json* entry : {own, member_of(*held, "dependencies")}) {
      if (!entry) continue;
      const Json* recorded = member_of(*entry, "version");
      if (!recorded || *recorded != version) return false;
      named = true;
    }
  }
  return named;
}

// Makes npm's files record exactly `accepted` (records that passed
// accepted_npm_records) for the package; see put_npm_records.
Result<void> write_accepted_records(const NpmPlace& place, const Json& accepted) {
  Result<void> outcome;
  if (auto package = read_npm_file(place.profile / std::string(npm::kNpmPackageFile))) {
    const std::string before = package->text;
    put_dependency_entries(*package, {}, place.name, member_of(accepted, npm::kNpmPackageFile));
    keep_first_failure(outcome, write_npm_file(*package, before));
  }
  const auto owned = [&](const std::string& key) { return is_owned_key(key, place.name); };
  const auto named = [&](const std::string& key) { return key == place.name; };
  for (std::string_view lock : npm::kNpmLockFiles) {
    auto document = read_npm_file(place.profile / std::string(lock));
    if (!document) continue;
    const std::string before = document->text;
    const Json* held = member_of(accepted, lock);
    const Json* own = held ? member_of(*held, "packages") : nullptr;
    put_owned_members(*document, {"packages"}, owned, own && own->is_object() ? *own : Json::object());
    put_dependency_entries(*document, {"packages", ""}, place.name, held ? member_of(*held, "root") : nullptr);
    Json entry = Json::object();
    if (const Json* tree_entry = held ? member_of(*held, "dependencies") : nullptr) entry[place.name] = *tree_entry;
    put_owned_members(*document, {"dependencies"}, named, entry);
    keep_first_failure(outcome, write_npm_file(*document, before));
  }
  return outcome;
}

}  // namespace

std::optional<NpmPlace> npm_place_of(const fs::path& plugin_folder) {
  auto spot = modules_spot(plugin_folder);
  if (!spot || !is_file(spot->profile / std::string(npm::kNpmPackageFile))) return std::nullopt;
  const bool npm_installed = std::ranges::any_of(
      npm::kNpmLockFiles, [&](std::string_view lock) { return is_file(spot->profile / std::string(lock)); });
  if (!npm_installed) return std::nullopt;
  return NpmPlace{std::move(spot->profile), std::move(spot->name)};
}

bool is_modules_package(const fs::path& plugin_folder) { return modules_spot(plugin_folder).has_value(); }

std::optional<fs::path> install_target_of(const fs::path& plugin_folder) {
  if (auto spot = modules_spot(plugin_folder)) return std::move(spot->profile);
  return pnpm_profile_folder_of(plugin_folder);
}

Result<void> record_npm_update(const NpmPlace& place, const InstalledArchive& given) {
  InstalledArchive installed = given;
  if (installed.resolved) installed.resolved = net::loggable_address(*installed.resolved);
  Result<void> outcome;
  if (auto package = read_npm_file(place.profile / std::string(npm::kNpmPackageFile))) {
    const std::string before = package->text;
    std::vector<json::Edit> edits;
    raise_dependency_ranges(*package, *locate(*package, {}), place.name, installed.version, edits);
    apply_npm_edits(*package, std::move(edits));
    keep_first_failure(outcome, write_npm_file(*package, before));
  }
  const fs::path folder = place.profile / std::string(kNodeModules) / place.name;
  const std::optional<Json> new_package = npm::read_installed_package(folder);
  const bool gyp_file = is_file(folder / "binding.gyp");
  for (std::string_view lock : npm::kNpmLockFiles) {
    auto document = read_npm_file(place.profile / std::string(lock));
    if (!document) continue;
    const std::string before = document->text;
    std::vector<json::Edit> edits;
    if (auto packages = locate(*document, {"packages"})) {
      if (auto entry = object_at(*document, packages->members, package_key(place.name))) {
        const Member& member = *find_member(packages->members, package_key(place.name));
        const Json old_entry = json::value_at(document->text, entry->span);
        // npm trusts the entry for what the package needs: it must be the
        // new package's, or npm never installs what the new version added.
        const Json new_entry = new_package ? npm_lock_entry(old_entry, *new_package, installed, gyp_file)
                                           : described_installed(old_entry, installed);
        edits.push_back(json::replace_value(document->text, document->layout, member, new_entry));
      }
      if (auto root = object_at(*document, packages->members, "")) {
        raise_dependency_ranges(*document, *root, place.name, installed.version, edits);
      }
    }
    // Lock files of npm 6 and before keep the tree under "dependencies".
    if (auto tree = locate(*document, {"dependencies"})) {
      if (const Member* member = find_member(tree->members, place.name);
          member && json::is_object(document->text, member->value)) {
        const Json entry = described_installed(json::value_at(document->text, member->value), installed);
        edits.push_back(json::replace_value(document->text, document->layout, *member, entry));
      }
    }
    apply_npm_edits(*document, std::move(edits));
    keep_first_failure(outcome, write_npm_file(*document, before));
  }
  return outcome;
}

Json take_npm_records(const NpmPlace& place) {
  Json records = Json::object();
  if (auto package = read_npm_file(place.profile / std::string(npm::kNpmPackageFile))) {
    Json entries = dependency_entries(*package, *locate(*package, {}), place.name);
    if (!entries.empty()) records[std::string(npm::kNpmPackageFile)] = std::move(entries);
  }
  for (std::string_view lock : npm::kNpmLockFiles) {
    auto document = read_npm_file(place.profile / std::string(lock));
    if (!document) continue;
    Json held = Json::object();
    if (auto packages = locate(*document, {"packages"})) {
      Json own = Json::object();
      for (const Member& member : packages->members) {
        if (is_owned_key(member.key, place.name)) own[member.key] = json::value_at(document->text, member.value);
      }
      if (!own.empty()) held["packages"] = std::move(own);
      if (auto root = object_at(*document, packages->members, "")) {
        Json entries = dependency_entries(*document, *root, place.name);
        if (!entries.empty()) held["root"] = std::move(entries);
      }
    }
    if (auto tree = locate(*document, {"dependencies"})) {
      if (const Member* member = find_member(tree->members, place.name)) {
        held["dependencies"] = json::value_at(document->text, member->value);
      }
    }
    if (!held.empty()) records[std::string(lock)] = std::move(held);
  }
  return records;
}

RegistryOrigins record_origins(const NpmPlace& place, const RecordSources& sources) {
  RegistryOrigins origins = profile_registry_origins(place.profile, sources);
  add_recorded_origins(origins, take_npm_records(place));
  return origins;
}

Result<void> put_npm_records(const NpmPlace& place, const Json& records, const RecordSources& sources) {
  const auto checked = accepted_npm_records(place, records, record_origins(place, sources));
  if (!checked) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "npm 记录未通过检查，未改动 " + text::path_text(place.profile) + " 中 " + place.name + " 的记录");
    return {};
  }
  return write_accepted_records(place, *checked);
}

Result<void> put_restored_records(const NpmPlace& place, const fs::path& backup, const RecordSources& sources) {
  const std::optional<Json> saved = load_npm_records(backup);
  std::optional<Json> accepted;
  if (saved) {
    accepted = accepted_npm_records(place, *saved, record_origins(place, sources));
    if (!accepted) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
          "备份 " + text::path_text(backup) + " 旁的 npm 记录未通过检查，改为只按恢复的插件版本记录 " + place.name);
    }
  }
  if (accepted && !accepted->empty()) return write_accepted_records(place, *accepted);
  // No records to put back: npm's files name the restored folder's own
  // version, or npm's next install would put the other one back over it.
  const auto restored = npm::installed_version(place.profile / std::string(kNodeModules) / place.name);
  if (!restored || !is_recorded_version(*restored)) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "恢复的插件 " + place.name + " 的 package.json 没有可记录的版本，npm 的记录未改动");
    return {};
  }
  // Records that already name it have nothing to correct.
  if (locks_name_version(take_npm_records(place), place.name, *restored)) return {};
  return record_npm_update(place, {.version = *restored});
}

fs::path npm_records_file_of(const fs::path& backup) {
  fs::path folder = backup;
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + std::string(kNpmRecordsSuffix));
}

Result<void> save_npm_records(const fs::path& backup, const Json& records) {
  if (auto written = platform::replace_file(npm_records_file_of(backup), records.dump(2) + "\n",
                                            {.mode = platform::FileMode::keep});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return {};
}

std::optional<Json> load_npm_records(const fs::path& backup) {
  const fs::path file = npm_records_file_of(backup);
  // Only a file this user's runs wrote, never one reached through a link.
  if (!platform::is_own_regular_file(file)) return std::nullopt;
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  auto top = json::check_document(*text);
  if (!top || !json::is_object(*text, *top)) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法读取 " + text::path_text(file) + ": " + (top ? std::string("不是 JSON 对象") : top.error()));
    return std::nullopt;
  }
  return json::value_at(*text, *top);
}

}  // namespace zyq::npm_profile
