/*
 * Reads and edits npm's package.json and lock files in the profile whose node_modules holds a
 * plugin folder. modules_spot derives that profile and the package name from the folder's path,
 * and npm_place_of also requires package.json and a lock file there. record_npm_update brings
 * ranges and lock entries up to an installed version. take_npm_records takes a copy of the
 * package's entries, each with the key it followed; put_npm_records removes the current entries
 * and inserts a checked copy back. Edits are made on spans of the original text through
 * npm_files.h, and a file is written only when its text changed.
 */
#include "updates/npm_records.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "diagnostics/log.h"
#include "inventory/file_text.h"
#include "json/document_edit.h"
#include "json/document_spans.h"
#include "json/document_value.h"
#include "model/semver.h"
#include "net/loggable_address.h"
#include "platform/file_identity.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "text/utf8.h"
#include "updates/npm_files.h"
#include "updates/npm_lock_entry.h"
#include "updates/npm_record_checks.h"
#include "updates/version_rewrite.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kPackageFile = "package.json";
// The profile's own lock and npm's hidden lock inside node_modules are read and edited in the same
// way.
constexpr std::array<std::string_view, 2> kLockFiles = {"package-lock.json", "node_modules/.package-lock.json"};
// The groups of a package.json that make npm install a package.
constexpr std::array<std::string_view, 3> kDependencyGroups = {"dependencies", "devDependencies",
                                                               "optionalDependencies"};

// Follows links, and a path that cannot be examined counts as no file.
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

// For example "/p/node_modules/x" gives profile "/p" and name "x", and "/p/node_modules/@s/x/"
// gives "/p" and "@s/x" once the trailing separator is dropped; any other place gives none.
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
  // A relative path such as "node_modules/x" leaves an empty profile; "." keeps later joins
  // relative to the working folder.
  if (spot.profile.empty()) spot.profile = ".";
  return spot;
}

using json::Member;
using json::Span;

// For example "@s/x" gives "node_modules/@s/x", the package's key under a lock's "packages".
std::string package_key(const std::string& name) { return std::string(kNodeModules) + "/" + name; }


// The object reached from the top through `path`, members of members.
std::optional<ObjectAt> locate(const NpmFile& file, std::initializer_list<std::string_view> path) {
  // Starts at the top object and steps down one key at a time, reading each object's members from
  // the file's current text; a missing step gives none.
  ObjectAt at{file.top, json::object_members(file.text, file.top)};
  for (std::string_view key : path) {
    auto next = object_at(file, at.members, key);
    if (!next) return std::nullopt;
    at = std::move(*next);
  }
  return at;
}

// Null both for a missing key and for a holder that is no object, so callers can chain lookups
// without checking types.
const Json* member_of(const Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it == holder.end() ? nullptr : &*it;
}

// The package's dependency entries in the groups of `holder` (a
// package.json or the lock's root package), each with the key before it.
Json dependency_entries(const NpmFile& file, const ObjectAt& holder, const std::string& name) {
  // The result looks like {"dependencies": "^1.0.0", "after": {"dependencies": "a"}}, where "a" is
  // the preceding key and an empty string means the entry came first. With a repeated key, the
  // later member overwrites both the value and the hint.
  Json entries = Json::object();
  for (std::string_view group : kDependencyGroups) {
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

// Removes the package's entries from the groups of `holder`.
void remove_dependency_entries(const NpmFile& file, const ObjectAt& holder, const std::string& name,
                               std::vector<json::Edit>& edits) {
  for (std::string_view group : kDependencyGroups) {
    auto members = object_at(file, holder.members, group);
    if (!members) continue;
    // One flag per member, so every member with the package's key goes, repeated ones included.
    std::vector<bool> removed;
    for (const Member& member : members->members) removed.push_back(member.key == name);
    if (std::ranges::find(removed, true) == removed.end()) continue;
    for (auto& edit : json::remove_members(members->span, members->members, removed)) edits.push_back(std::move(edit));
  }
}

// Where a key goes among members that npm keeps sorted.
std::size_t sorted_position(const std::vector<Member>& members, const std::string& key) {
  // The index of the first member whose key compares greater as a string: with keys a and c, "b"
  // goes at 1; after every key it goes at the end.
  const auto after = std::ranges::find_if(members, [&](const Member& member) { return member.key > key; });
  return static_cast<std::size_t>(after - members.begin());
}

// Puts the package's entries back into the groups of the object at `path`:
// right after the key it followed when that key is still there, else where
// npm would sort it. A group that is gone comes back at the object's end.
void insert_dependency_entries(NpmFile& file, std::initializer_list<std::string_view> path, const std::string& name,
                               const Json* entries) {
  // Nothing is inserted when there are no saved entries or they are no object.
  if (!entries || !entries->is_object()) return;
  const Json* hints = member_of(*entries, "after");
  for (std::string_view group : kDependencyGroups) {
    const Json* wanted = member_of(*entries, group);
    if (!wanted) continue;
    // Located again for each group because every apply_npm_edits call changes the text, and spans
    // found earlier would be stale.
    auto holder = locate(file, path);
    if (!holder) return;
    auto members = object_at(file, holder->members, group);
    // With the group gone, a whole new group holding only this package is appended as the holder's
    // last member.
    if (!members) {
      apply_npm_edits(file, {json::insert_members(file.text, file.layout, holder->span, holder->members,
                                                  holder->members.size(),
                                                  {{std::string(group), Json::object({{name, *wanted}})}})});
      continue;
    }
    // The sorted place is the default. An empty hint puts the entry first, a hint key that still
    // exists puts it right after that key, and a hint that is gone leaves the sorted place.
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
  // Nothing is done for an empty or non-object `added`, or when the path no longer reaches an
  // object.
  if (!added.is_object() || added.empty()) return;
  auto object = locate(file, path);
  if (!object) return;
  // Every edit is taken against the same unedited members, so keys that land at one index must
  // share one edit: with members a and d, added b and c both go at 1, in that order.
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

// Changes every plain dependency range on the package to "^{version}".
void raise_dependency_ranges(const NpmFile& file, const ObjectAt& holder, const std::string& name,
                             const std::string& version, std::vector<json::Edit>& edits) {
  // Only string values that is_plain_version_range accepts are changed, and find_member picks the
  // last of a repeated key; version "2.0.0" gives "^2.0.0".
  for (std::string_view group : kDependencyGroups) {
    auto members = object_at(file, holder.members, group);
    if (!members) continue;
    const Member* entry = find_member(members->members, name);
    if (!entry || !json::is_string(file.text, entry->value)) continue;
    if (!is_plain_version_range(json::string_value(file.text, entry->value))) continue;
    edits.push_back(json::replace_value(file.text, file.layout, *entry, Json("^" + version)));
  }
}

// An entry of a lock file of npm 6 and before, which holds no more than
// the version and where it came from.
Json described_installed(Json entry, const InstalledArchive& installed) {
  // resolved and integrity are written only as a pair; when either is missing both are erased, so
  // the entry never keeps a source from before.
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
  // Collects, without duplicates, the origin of each "resolved" string in the saved "packages"
  // part of both locks; an address that registry_origin gives no origin for is skipped.
  for (std::string_view lock : kLockFiles) {
    const Json* held = member_of(records, lock);
    const Json* packages = held ? member_of(*held, "packages") : nullptr;
    if (!packages || !packages->is_object()) continue;
    for (const auto& [key, entry] : packages->items()) {
      const Json* resolved = member_of(entry, "resolved");
      if (!resolved || !resolved->is_string()) continue;
      auto origin = registry_origin(resolved->get_ref<const std::string&>());
      if (origin && std::ranges::find(origins, *origin) == origins.end()) origins.push_back(std::move(*origin));
    }
  }
}

}  // namespace

// None for a missing, unreadable or invalid file, and for a document whose top is no object.
std::optional<Json> read_installed_package(const fs::path& folder) {
  const fs::path file = folder / std::string(kPackageFile);
  if (!is_file(file)) return std::nullopt;
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  auto top = json::check_document(*text);
  if (!top || !json::is_object(*text, *top)) return std::nullopt;
  return json::value_at(*text, *top);
}

std::optional<NpmPlace> npm_place_of(const fs::path& plugin_folder) {
  auto spot = modules_spot(plugin_folder);
  // Counts as npm-installed only with a package.json and at least one of the two lock files as
  // regular files in the profile.
  if (!spot || !is_file(spot->profile / std::string(kPackageFile))) return std::nullopt;
  const bool npm_installed = std::ranges::any_of(
      kLockFiles, [&](std::string_view lock) { return is_file(spot->profile / std::string(lock)); });
  if (!npm_installed) return std::nullopt;
  return NpmPlace{std::move(spot->profile), std::move(spot->name)};
}

std::optional<fs::path> install_target_of(const fs::path& plugin_folder) {
  // Outside any node_modules, the target comes from profile_folder_of instead.
  if (auto spot = modules_spot(plugin_folder)) return std::move(spot->profile);
  return profile_folder_of(plugin_folder);
}

void record_npm_update(const NpmPlace& place, const InstalledArchive& given) {
  InstalledArchive installed = given;
  // The address written into npm's files is its loggable form.
  if (installed.resolved) installed.resolved = net::loggable_address(*installed.resolved);
  // npm refuses a range on anything but a semantic version.
  const bool as_range = parse_semver(installed.version).has_value();
  if (auto package = read_npm_file(place.profile / std::string(kPackageFile))) {
    const std::string before = package->text;
    std::vector<json::Edit> edits;
    // An empty path always gives the top object, so this dereference has a value.
    if (as_range) raise_dependency_ranges(*package, *locate(*package, {}), place.name, installed.version, edits);
    apply_npm_edits(*package, std::move(edits));
    write_npm_file(*package, before);
  }
  const fs::path folder = place.profile / std::string(kNodeModules) / place.name;
  // Read from the package's folder as it stands after the update, together with whether
  // binding.gyp is there, for building the new lock entry.
  const std::optional<Json> new_package = read_installed_package(folder);
  const bool gyp_file = is_file(folder / "binding.gyp");
  for (std::string_view lock : kLockFiles) {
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
      // The root package (key "") has its ranges raised only when the version is semantic.
      if (auto root = object_at(*document, packages->members, ""); root && as_range) {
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
    // All edits of one document are taken from the same text and applied together, and the file is
    // then written only if its text changed.
    apply_npm_edits(*document, std::move(edits));
    write_npm_file(*document, before);
  }
}

// The result keys by file: "package.json" holds dependency entries, and each lock name holds
// "packages" (the package's own entries), "root" (the root package's dependency entries) and
// "dependencies" (the npm 6 tree entry). A file with nothing for the package is left out.
Json take_npm_records(const NpmPlace& place) {
  Json records = Json::object();
  if (auto package = read_npm_file(place.profile / std::string(kPackageFile))) {
    Json entries = dependency_entries(*package, *locate(*package, {}), place.name);
    if (!entries.empty()) records[std::string(kPackageFile)] = std::move(entries);
  }
  for (std::string_view lock : kLockFiles) {
    auto document = read_npm_file(place.profile / std::string(lock));
    if (!document) continue;
    Json held = Json::object();
    if (auto packages = locate(*document, {"packages"})) {
      Json own = Json::object();
      for (const Member& member : packages->members) {
        // Keeps each "packages" member that is_owned_key accepts for this package name.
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

// The profile's registry origins plus those in the package's present lock entries, against which a
// restored copy is checked.
RegistryOrigins record_origins(const NpmPlace& place, const RecordSources& sources) {
  RegistryOrigins origins = profile_registry_origins(place.profile, sources);
  add_recorded_origins(origins, take_npm_records(place));
  return origins;
}

void put_npm_records(const NpmPlace& place, const Json& records, const RecordSources& sources) {
  // When the copy fails the check, nothing in the profile is changed, and the log names the
  // profile and package.
  const auto checked = accepted_npm_records(place, records, record_origins(place, sources));
  if (!checked) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "npm 记录未通过检查，未改动 " + text::path_text(place.profile) + " 中 " + place.name + " 的记录");
    return;
  }
  const Json& accepted = *checked;
  if (auto package = read_npm_file(place.profile / std::string(kPackageFile))) {
    const std::string before = package->text;
    std::vector<json::Edit> edits;
    // Removal is applied before any insert, so inserts are placed against the new text; the
    // package's entries go even when the accepted copy holds none for package.json.
    remove_dependency_entries(*package, *locate(*package, {}), place.name, edits);
    apply_npm_edits(*package, std::move(edits));
    insert_dependency_entries(*package, {}, place.name, member_of(accepted, kPackageFile));
    write_npm_file(*package, before);
  }
  for (std::string_view lock : kLockFiles) {
    auto document = read_npm_file(place.profile / std::string(lock));
    if (!document) continue;
    const std::string before = document->text;
    const Json* held = member_of(accepted, lock);
    std::vector<json::Edit> edits;
    if (auto packages = locate(*document, {"packages"})) {
      // Every lock member that is_owned_key accepts for the package goes, as do its entries in the
      // root package's groups.
      std::vector<bool> removed;
      for (const Member& member : packages->members) removed.push_back(is_owned_key(member.key, place.name));
      if (std::ranges::find(removed, true) != removed.end()) {
        for (auto& edit : json::remove_members(packages->span, packages->members, removed)) edits.push_back(std::move(edit));
      }
      if (auto root = object_at(*document, packages->members, "")) {
        remove_dependency_entries(*document, *root, place.name, edits);
      }
    }
    if (auto tree = locate(*document, {"dependencies"})) {
      std::vector<bool> removed;
      for (const Member& member : tree->members) removed.push_back(member.key == place.name);
      if (std::ranges::find(removed, true) != removed.end()) {
        for (auto& edit : json::remove_members(tree->span, tree->members, removed)) edits.push_back(std::move(edit));
      }
    }
    apply_npm_edits(*document, std::move(edits));
    // Without a saved part for this lock, the package is only removed from it.
    if (held) {
      if (const Json* own = member_of(*held, "packages")) insert_sorted(*document, {"packages"}, *own);
      insert_dependency_entries(*document, {"packages", ""}, place.name, member_of(*held, "root"));
      // The npm 6 tree entry goes back only into a lock that still has a "dependencies" object.
      if (const Json* entry = member_of(*held, "dependencies"); entry && locate(*document, {"dependencies"})) {
        insert_sorted(*document, {"dependencies"}, Json::object({{place.name, *entry}}));
      }
    }
    write_npm_file(*document, before);
  }
}

// For example "/b/x" and "/b/x/" both give a file in "/b" named "x" followed by kNpmRecordsSuffix.
fs::path npm_records_file_of(const fs::path& backup) {
  fs::path folder = backup;
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + std::string(kNpmRecordsSuffix));
}

// The file holds the copy as JSON indented by two spaces with a final newline, written through
// replace_file with FileMode::keep.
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
  // The log gives the parse error, or says the document is no JSON object.
  if (!top || !json::is_object(*text, *top)) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法读取 " + text::path_text(file) + ": " + (top ? std::string("不是 JSON 对象") : top.error()));
    return std::nullopt;
  }
  return json::value_at(*text, *top);
}

}  // namespace zyq::updates
