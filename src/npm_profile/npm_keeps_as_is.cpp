#include "npm_profile/npm_keeps_as_is.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <expected>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "inventory/file_text.h"
#include "json/document_spans.h"
#include "json/document_value.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/json_member.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/program_links.h"
#include "npm_profile/tree_keys.h"
#include "npm_profile/registry_range.h"
#include "platform/node_platform.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kModules = "node_modules";
constexpr std::string_view kOptionalGroup = kInstalledGroups[1];

// Whether an object in `value` holds a key twice. The reader that gave the
// value limits its nesting, and so this recursion.
bool has_repeated_key(const Json& value) {
  if (value.is_object()) {
    std::set<std::string_view> keys;
    for (const auto& [key, item] : value.items()) {
      if (!keys.insert(key).second || has_repeated_key(item)) return true;
    }
  } else if (value.is_array()) {
    return std::ranges::any_of(value, has_repeated_key);
  }
  return false;
}

// The package.json of the package folder, when npm and we read it alike.
std::expected<Json, std::string> read_package(const fs::path& folder) {
  if (!is_real_folder(folder)) return std::unexpected("不是普通文件夹");
  auto text = inventory::read_file_text(folder / "package.json");
  if (!text) return std::unexpected("package.json 无法读取: " + format_updater_error(text.error()));
  const auto top = json::check_document(*text);
  if (!top) return std::unexpected("package.json 无法读取: " + top.error());
  if (!json::is_object(*text, *top)) return std::unexpected("package.json 不是 JSON 对象");
  Json package = json::value_at(*text, *top);
  if (has_repeated_key(package)) return std::unexpected("package.json 中有重复的键");
  return package;
}

std::optional<Semver> version_of(const Json& package) {
  const Json* version = member_of(package, "version");
  if (!version || !version->is_string() || !is_recorded_version(version->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return npm_read_version(version->get_ref<const std::string&>());
}

std::string version_text(const Json& package) {
  const Json* version = member_of(package, "version");
  return version && version->is_string() ? version->get<std::string>() : std::string("（无）");
}

// npm's rule for a platform field: "any" alone admits every machine; a
// "!name" refuses that one; other names admit only themselves, and a list
// of refusals alone admits the rest.
bool admits(const std::vector<std::string_view>& list, std::string_view machine) {
  if (list.size() == 1 && list.front() == "any") return true;
  bool named = false;
  std::size_t refusals = 0;
  for (std::string_view entry : list) {
    if (entry.starts_with('!')) {
      ++refusals;
      if (entry.substr(1) == machine) return false;
    } else {
      named = named || entry == machine;
    }
  }
  return named || refusals == list.size();
}

std::optional<std::string> platform_refusal(const Json& package) {
  const platform::NodePlatform machine = platform::node_platform();
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"os", machine.os}, {"cpu", machine.cpu}, {"libc", machine.libc}};
  for (const auto& [field, name] : fields) {
    const Json* value = member_of(package, field);
    // An empty text asks for nothing.
    if (!value || *value == "") continue;
    std::vector<std::string_view> list;
    if (value->is_string()) {
      list.push_back(value->get_ref<const std::string&>());
    } else if (value->is_array() && std::ranges::all_of(*value, [](const Json& item) { return item.is_string(); })) {
      for (const Json& item : *value) list.push_back(item.get_ref<const std::string&>());
    } else {
      return std::string(field) + " 字段格式错误";
    }
    // A machine we cannot name as npm does is admitted only where nothing
    // is asked.
    if (!admits(list, name) || (name.empty() && !list.empty())) {
      return std::string(field) + " 字段不含本机（" + std::string(name.empty() ? "未知" : name) + "）";
    }
  }
  return std::nullopt;
}

// The entries of a lock file's "packages".
struct LockPackages {
  const NpmFile* file = nullptr;
  std::vector<json::Member> members;
  // The entries read so far, by key.
  mutable std::map<std::string, Json, std::less<>> read;

  // The entry at `key`, when it is a package's own (no link); none else.
  const Json* entry_at(std::string_view key) const {
    const json::Member* member = find_member(members, key);
    if (!member || !json::is_object(file->text, member->value)) return nullptr;
    auto [at, added] = read.try_emplace(std::string(key));
    if (added) at->second = json::value_at(file->text, member->value);
    const Json* link = member_of(at->second, "link");
    return link && *link != false ? nullptr : &at->second;
  }

  // The version named at `key`; none for a link or no entry.
  std::optional<std::string> version_at(std::string_view key) const {
    const Json* entry = entry_at(key);
    const Json* version = entry ? member_of(*entry, "version") : nullptr;
    if (!version || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
  }
};

class KeepCheck {
 public:
  KeepCheck(const NpmPlace& place, std::span<const NpmFile> locks, OwnPrograms own_programs,
            std::optional<fs::path> own_folder)
      : profile_(place.profile),
        own_key_(modules_key("", place.name)),
        own_folder_(std::move(own_folder)),
        own_programs_(own_programs) {
    for (const NpmFile& lock : locks) {
      if (auto packages = object_at(lock, json::object_members(lock.text, lock.top), "packages")) {
        locks_.push_back({&lock, std::move(packages->members)});
      }
    }
    queue(own_key_, place.name);
  }

  std::optional<std::string> run() {
    while (!pending_.empty()) {
      const auto [key, name] = std::move(pending_.front());
      pending_.pop_front();
      if (auto why = check_package(key, name)) {
        return key == own_key_ ? *why : key + ": " + *why;
      }
    }
    return std::nullopt;
  }

 private:
  void queue(const std::string& key, std::string_view name) {
    if (queued_.insert(key).second) pending_.emplace_back(key, std::string(name));
  }

  bool inside(std::string_view key) const {
    return key == own_key_ || (key.starts_with(own_key_) && key.substr(own_key_.size()).starts_with('/'));
  }

  // Where the package at `key` lies: in the tree that is to take the
  // package's place, when one is given, for the package and what it holds.
  fs::path folder_of(const std::string& key) const {
    if (!own_folder_ || !inside(key)) return profile_ / key;
    if (key == own_key_) return *own_folder_;
    return *own_folder_ / key.substr(own_key_.size() + 1);
  }

  std::optional<std::string> check_package(const std::string& key, const std::string& name) {
    if (!npm::npm_accepts_installed_name(name)) return "文件夹名 " + name + " 不是 npm 可用的包名";
    const fs::path folder = folder_of(key);
    const auto package = read_package(folder);
    if (!package) return package.error();
    if (const Json* named = member_of(*package, "name");
        named && (!named->is_string() || named->get_ref<const std::string&>() != name)) {
      return "package.json 中的包名与文件夹名 " + name + " 不同";
    }
    if (!version_of(*package)) return "版本 " + version_text(*package) + " 不是 npm 可读的版本";
    if (auto refused = platform_refusal(*package)) return refused;
    const auto programs = package_programs(*package, name);
    if (!programs) return programs.error();
    // npm links them in the node_modules folder that holds the package,
    // a scoped one's too.
    const std::string holder = holder_of(key);
    const fs::path modules = holder.empty() ? profile_ / kModules : folder_of(holder) / kModules;
    const bool linked_later = key == own_key_ && own_programs_ == OwnPrograms::linked_after;
    for (const PackageProgram& program : *programs) {
      std::error_code ec;
      if (!linked_later && !fs::exists(modules / ".bin" / program.name, ec)) {
        return "程序 " + program.name + " 在 node_modules/.bin 中没有链接";
      }
    }
    for (std::string_view group : kInstalledGroups) {
      const Json* wanted = member_of(*package, group);
      if (!wanted) continue;
      if (!wanted->is_object()) return std::string(group) + " 不是对象";
      const bool optional = group == kOptionalGroup;
      for (const auto& [dependency, wanted_range] : wanted->items()) {
        if (auto why = check_dependency(key, dependency, wanted_range, optional)) return why;
      }
    }
    return queue_nested(key, folder);
  }

  // Every entry of the package's node_modules is a package of its tree.
  std::optional<std::string> queue_nested(const std::string& key, const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder / kModules, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      // npm's own entries there (.bin, its hidden lock) are no packages.
      if (entry.starts_with('.')) continue;
      if (!entry.starts_with('@')) {
        queue(modules_key(key, entry), entry);
        continue;
      }
      if (!is_real_folder(it->path())) return modules_key(key, entry) + " 不是普通文件夹";
      std::error_code scoped_ec;
      for (fs::directory_iterator scoped(it->path(), scoped_ec), done; !scoped_ec && scoped != done;
           scoped.increment(scoped_ec)) {
        const std::string nested = entry + "/" + scoped->path().filename().string();
        queue(modules_key(key, nested), nested);
      }
      if (scoped_ec) return modules_key(key, entry) + " 无法读取";
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return std::string(kModules) + " 无法读取";
    return std::nullopt;
  }

  // Whether npm skips the optional dependency on this machine: the lock
  // names it where npm looks as optional, or with platform fields that
  // refuse this machine, and it is not installed. npm then installs nothing
  // for it, and the package needs it not.
  bool skipped_by_npm(const std::string& key, const std::string& dependency) const {
    for (std::string holder = key;; holder = holder_of(holder)) {
      const std::string candidate = modules_key(holder, dependency);
      for (const LockPackages& lock : locks_) {
        const Json* entry = lock.entry_at(candidate);
        if (!entry) continue;
        const Json* optional = member_of(*entry, "optional");
        return (optional && *optional == true) || platform_refusal(*entry).has_value();
      }
      if (holder.empty()) return false;
    }
  }

  std::optional<std::string> check_dependency(const std::string& key, const std::string& dependency,
                                              const Json& wanted_range, bool optional) {
    const std::string named = "依赖 " + dependency;
    if (!npm::npm_accepts_installed_name(dependency)) return named + " 不是 npm 可用的包名";
    const bool text = wanted_range.is_string();
    const auto range = text ? parse_registry_range(wanted_range.get_ref<const std::string&>()) : std::nullopt;
    if (!range) {
      return named + " 的版本要求 " + (text ? wanted_range.get<std::string>() : wanted_range.dump()) +
             " 不是 npm 源上的版本范围";
    }
    const std::string& wanted = wanted_range.get_ref<const std::string&>();
    // Where npm looks: the package's own node_modules, then each enclosing one.
    for (std::string holder = key;; holder = holder_of(holder)) {
      const std::string candidate = modules_key(holder, dependency);
      if (inventory::exists_entry(folder_of(candidate))) return check_found(candidate, dependency, *range, wanted);
      if (holder.empty()) break;
    }
    if (optional && skipped_by_npm(key, dependency)) return std::nullopt;
    return named + " 不在 npm 查找的位置";
  }

  std::optional<std::string> check_found(const std::string& key, const std::string& dependency,
                                         const RegistryRange& range, const std::string& wanted) {
    const std::string named = "依赖 " + dependency;
    const auto package = read_package(folder_of(key));
    if (!package) return named + "（" + key + "）: " + package.error();
    const auto version = version_of(*package);
    if (!version || !range_accepts(range, *version)) {
      return named + " 的版本 " + version_text(*package) + " 不满足 " + wanted;
    }
    if (inside(key)) return std::nullopt;
    if (locks_.empty()) {
      // npm reads it from disk, and installs what it needs in turn.
      queue(key, dependency);
      return std::nullopt;
    }
    for (const LockPackages& lock : locks_) {
      const auto locked = lock.version_at(key);
      const auto read = locked ? npm_read_version(*locked) : std::nullopt;
      if (!read || !range_accepts(range, *read)) {
        return named + " 在 " + lock.file->path.filename().string() + " 中没有满足 " + wanted + " 的版本";
      }
    }
    return std::nullopt;
  }

  fs::path profile_;
  std::string own_key_;
  std::optional<fs::path> own_folder_;
  OwnPrograms own_programs_;
  std::vector<LockPackages> locks_;
  std::deque<std::pair<std::string, std::string>> pending_;
  std::set<std::string> queued_;
};

}  // namespace

std::optional<std::string> why_npm_would_not_keep(const NpmPlace& place, std::span<const NpmFile> locks,
                                                  OwnPrograms own_programs, const std::optional<fs::path>& own_folder) {
  return KeepCheck(place, locks, own_programs, own_folder).run();
}

std::optional<std::string> what_npm_would_install(const NpmPlace& place, const fs::path& new_tree) {
  std::vector<NpmFile> locks;
  for (std::string_view lock : kNpmLockFiles) {
    if (auto document = read_npm_file(place.profile / lock)) locks.push_back(std::move(*document));
  }
  return why_npm_would_not_keep(place, locks, OwnPrograms::linked, new_tree);
}

}  // namespace zyq::npm_profile
