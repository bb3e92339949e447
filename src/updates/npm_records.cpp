#include "updates/npm_records.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "diagnostics/log.h"
#include "inventory/file_text.h"
#include "model/semver.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "text/utf8.h"
#include "updates/version_rewrite.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kPackageFile = "package.json";
constexpr std::array<std::string_view, 2> kLockFiles = {"package-lock.json", "node_modules/.package-lock.json"};
// The groups of a package.json that make npm install a package.
constexpr std::array<std::string_view, 3> kDependencyGroups = {"dependencies", "devDependencies",
                                                               "optionalDependencies"};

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

// How a file was laid out, so that a rewrite reads as npm's own: npm keeps
// the indent of a file's first member and the line break that ends it.
struct Layout {
  int indent = 2;  // -1: all on one line
  char indent_char = ' ';
  std::string ending;
  bool crlf = false;
};

Layout layout_of(std::string_view text) {
  Layout layout;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  layout.ending = last == std::string_view::npos ? std::string() : std::string(text.substr(last + 1));
  layout.crlf = text.find("\r\n") != std::string_view::npos;
  const std::size_t open = text.find_first_of("{[");
  const std::size_t line = open == std::string_view::npos ? open : text.find('\n', open);
  if (line == std::string_view::npos) {
    layout.indent = -1;
    return layout;
  }
  const std::size_t first = text.find_first_not_of(" \t", line + 1);
  const std::string_view lead = text.substr(line + 1, (first == std::string_view::npos ? text.size() : first) - line - 1);
  if (lead.empty()) {
    layout.indent = -1;
  } else if (lead.find_first_not_of(lead.front()) == std::string_view::npos) {
    layout.indent = static_cast<int>(lead.size());
    layout.indent_char = lead.front();
  }
  return layout;
}

std::string render(const Json& value, const Layout& layout) {
  std::string text = value.dump(layout.indent, layout.indent_char, false, Json::error_handler_t::replace);
  if (layout.crlf) {
    std::string wide;
    wide.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
      if (c == '\n') wide += '\r';
      wide += c;
    }
    text = std::move(wide);
  }
  return text + layout.ending;
}

// One of the profile's JSON files, read to be changed and written back.
struct Document {
  fs::path file;
  Layout layout;
  Json before;
  Json value;
};

std::optional<Document> read_document(const fs::path& file) {
  if (!is_file(file)) return std::nullopt;
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return Document{file, layout_of(*text), value, value};
}

void write_document(const Document& document) {
  if (document.value == document.before) return;
  if (auto written = platform::replace_file(document.file, render(document.value, document.layout),
                                            {.mode = platform::FileMode::keep});
      !written) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "无法写入 " + text::path_text(document.file) + ": " + written.error().message());
  }
}

// The object under `key`, or none when it is absent or no object.
Json* object_at(Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it != holder.end() && it->is_object() ? &*it : nullptr;
}

// Sets `key` in place when the object holds it; otherwise inserts it before
// the first key that sorts after it, as npm keeps these objects sorted.
void insert_sorted(Json& object, const std::string& key, const Json& value) {
  if (auto it = object.find(key); it != object.end()) {
    *it = value;
    return;
  }
  Json sorted = Json::object();
  bool placed = false;
  for (auto& [existing, member] : object.items()) {
    if (!placed && existing > key) {
      sorted[key] = value;
      placed = true;
    }
    sorted[existing] = std::move(member);
  }
  if (!placed) sorted[key] = value;
  object = std::move(sorted);
}

std::string package_key(const std::string& name) { return std::string(kNodeModules) + "/" + name; }

// The lock's entries of the package: its own folder and everything npm put
// below it.
bool is_owned_key(const std::string& key, const std::string& name) {
  const std::string own = package_key(name);
  return key == own || key.starts_with(own + "/");
}

// The package's dependency entries in the groups of `holder` (a package.json
// or the lock's root package).
Json dependency_entries(Json& holder, const std::string& name) {
  Json entries = Json::object();
  for (std::string_view group : kDependencyGroups) {
    Json* members = object_at(holder, group);
    if (members && members->contains(name)) entries[std::string(group)] = (*members)[name];
  }
  return entries;
}

void put_dependency_entries(Json& holder, const std::string& name, const Json* entries) {
  for (std::string_view group : kDependencyGroups) {
    if (Json* members = object_at(holder, group)) members->erase(name);
  }
  if (!entries || !entries->is_object()) return;
  for (const auto& [group, wanted] : entries->items()) {
    if (!object_at(holder, group)) holder[group] = Json::object();
    insert_sorted(holder[group], name, wanted);
  }
}

// Changes every plain dependency range on the package to "^{version}".
void raise_dependency_ranges(Json& holder, const std::string& name, const std::string& version) {
  for (std::string_view group : kDependencyGroups) {
    Json* members = object_at(holder, group);
    if (!members) continue;
    auto entry = members->find(name);
    if (entry == members->end() || !entry->is_string()) continue;
    if (is_plain_version_range(entry->get_ref<const std::string&>())) *entry = "^" + version;
  }
}

void describe_installed(Json& entry, const InstalledArchive& installed) {
  entry["version"] = installed.version;
  if (installed.resolved && installed.integrity) {
    entry["resolved"] = *installed.resolved;
    entry["integrity"] = *installed.integrity;
  } else {
    entry.erase("resolved");
    entry.erase("integrity");
  }
}

const Json* member_of(const Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it == holder.end() ? nullptr : &*it;
}

}  // namespace

std::optional<NpmPlace> npm_place_of(const fs::path& plugin_folder) {
  auto spot = modules_spot(plugin_folder);
  if (!spot || !is_file(spot->profile / std::string(kPackageFile))) return std::nullopt;
  const bool npm_installed = std::ranges::any_of(
      kLockFiles, [&](std::string_view lock) { return is_file(spot->profile / std::string(lock)); });
  if (!npm_installed) return std::nullopt;
  return NpmPlace{std::move(spot->profile), std::move(spot->name)};
}

std::optional<fs::path> install_target_of(const fs::path& plugin_folder) {
  if (auto spot = modules_spot(plugin_folder)) return std::move(spot->profile);
  return profile_folder_of(plugin_folder);
}

void record_npm_update(const NpmPlace& place, const InstalledArchive& installed) {
  // npm refuses a range on anything but a semantic version.
  const bool as_range = parse_semver(installed.version).has_value();
  if (auto package = read_document(place.profile / std::string(kPackageFile))) {
    if (as_range) raise_dependency_ranges(package->value, place.name, installed.version);
    write_document(*package);
  }
  for (std::string_view lock : kLockFiles) {
    auto document = read_document(place.profile / std::string(lock));
    if (!document) continue;
    if (Json* packages = object_at(document->value, "packages")) {
      if (Json* entry = object_at(*packages, package_key(place.name))) describe_installed(*entry, installed);
      if (Json* root = object_at(*packages, ""); root && as_range) {
        raise_dependency_ranges(*root, place.name, installed.version);
      }
    }
    // Lock files of npm 6 and before keep the tree under "dependencies".
    if (Json* tree = object_at(document->value, "dependencies")) {
      if (Json* entry = object_at(*tree, place.name)) describe_installed(*entry, installed);
    }
    write_document(*document);
  }
}

Json take_npm_records(const NpmPlace& place) {
  Json records = Json::object();
  if (auto package = read_document(place.profile / std::string(kPackageFile))) {
    Json entries = dependency_entries(package->value, place.name);
    if (!entries.empty()) records[std::string(kPackageFile)] = std::move(entries);
  }
  for (std::string_view lock : kLockFiles) {
    auto document = read_document(place.profile / std::string(lock));
    if (!document) continue;
    Json held = Json::object();
    if (Json* packages = object_at(document->value, "packages")) {
      Json own = Json::object();
      for (const auto& [key, entry] : packages->items()) {
        if (is_owned_key(key, place.name)) own[key] = entry;
      }
      if (!own.empty()) held["packages"] = std::move(own);
      if (Json* root = object_at(*packages, "")) {
        Json entries = dependency_entries(*root, place.name);
        if (!entries.empty()) held["root"] = std::move(entries);
      }
    }
    if (Json* tree = object_at(document->value, "dependencies"); tree && tree->contains(place.name)) {
      held["dependencies"] = (*tree)[place.name];
    }
    if (!held.empty()) records[std::string(lock)] = std::move(held);
  }
  return records;
}

void put_npm_records(const NpmPlace& place, const Json& records) {
  if (auto package = read_document(place.profile / std::string(kPackageFile))) {
    put_dependency_entries(package->value, place.name, member_of(records, kPackageFile));
    write_document(*package);
  }
  for (std::string_view lock : kLockFiles) {
    auto document = read_document(place.profile / std::string(lock));
    if (!document) continue;
    const Json* held = member_of(records, lock);
    if (Json* packages = object_at(document->value, "packages")) {
      for (auto it = packages->begin(); it != packages->end();) {
        it = is_owned_key(it.key(), place.name) ? packages->erase(it) : std::next(it);
      }
      if (const Json* own = held ? member_of(*held, "packages") : nullptr; own && own->is_object()) {
        for (const auto& [key, entry] : own->items()) {
          if (is_owned_key(key, place.name)) insert_sorted(*packages, key, entry);
        }
      }
      if (Json* root = object_at(*packages, "")) {
        put_dependency_entries(*root, place.name, held ? member_of(*held, "root") : nullptr);
      }
    }
    if (Json* tree = object_at(document->value, "dependencies")) {
      tree->erase(place.name);
      if (const Json* entry = held ? member_of(*held, "dependencies") : nullptr) {
        insert_sorted(*tree, place.name, *entry);
      }
    }
    write_document(*document);
  }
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
  if (!is_file(file)) return std::nullopt;
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  Json records = Json::parse(*text, nullptr, false);
  if (records.is_discarded() || !records.is_object()) return std::nullopt;
  return records;
}

}  // namespace zyq::updates
