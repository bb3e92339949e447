#include "npm_profile/npm_keeps_as_is.h"

#include <algorithm>
#include <deque>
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
#include "npm_profile/npm_lock_entry.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/platform_fields.h"
#include "npm_profile/program_links.h"
#include "npm_profile/tree_keys.h"
#include "npm_profile/registry_range.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kModules = "node_modules";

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

// What an optional dependency that is not where npm looks stands for. npm
// never removes a package, nor changes its folder, because one is missing
// or cannot be installed: the folder stays as it is either way. But npm's
// next install with a registry at hand fetches it, unless npm skips it on
// this machine (NpmTree::skips_optional).
enum class MissingOptional {
  // The question is whether the folder stays: it does.
  kept,
  // The question is what npm installs: the dependency, where npm does not
  // skip it.
  installed_by_npm,
};

class KeepCheck {
 public:
  KeepCheck(const NpmPlace& place, const NpmTree& tree, OwnPrograms own_programs, std::optional<fs::path> own_folder,
            MissingOptional missing_optional)
      : profile_(place.profile),
        tree_(tree),
        own_key_(modules_key("", place.name)),
        own_folder_(std::move(own_folder)),
        own_programs_(own_programs),
        missing_optional_(missing_optional) {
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
    const auto needs = needs_of(*package);
    if (!needs) return needs.error();
    for (const Need& need : *needs) {
      if (auto why = check_dependency(key, version_text(*package), need)) return why;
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

  // The dependency must be where npm looks, unless npm goes without it: an
  // optional peer, an optional dependency (as missing_optional_ says).
  std::optional<std::string> check_dependency(const std::string& key, const std::string& version, const Need& need) {
    const std::string& dependency = need.name;
    const Json& wanted_range = need.range;
    const std::string named = "依赖 " + dependency;
    if (!npm::npm_accepts_installed_name(dependency)) return named + " 不是 npm 可用的包名";
    const bool text = wanted_range.is_string();
    const auto range = text ? parse_registry_range(wanted_range.get_ref<const std::string&>()) : std::nullopt;
    if (!range) {
      return named + " 的版本要求 " + (text ? wanted_range.get<std::string>() : wanted_range.dump()) +
             " 不是 npm 源上的版本范围";
    }
    const std::string& wanted = wanted_range.get_ref<const std::string&>();
    for (const std::string& candidate : where_npm_looks(key, dependency, need.kind)) {
      if (inventory::exists_entry(folder_of(candidate))) return check_found(candidate, dependency, *range, wanted);
    }
    if (need.kind == NeedKind::optional_peer) return std::nullopt;
    if (need.kind == NeedKind::optional &&
        (missing_optional_ == MissingOptional::kept || tree_.skips_optional(key, version, need))) {
      return std::nullopt;
    }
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
    if (tree_.locks().empty()) {
      // npm reads it from disk, and installs what it needs in turn.
      queue(key, dependency);
      return std::nullopt;
    }
    for (const TreeLock& lock : tree_.locks()) {
      const Json* entry = tree_.package_at(lock, key);
      const Json* locked = entry ? member_of(*entry, "version") : nullptr;
      const auto read = locked && locked->is_string() ? npm_read_version(locked->get_ref<const std::string&>())
                                                      : std::nullopt;
      if (!read || !range_accepts(range, *read)) {
        return named + " 在 " + lock.file->path.filename().string() + " 中没有满足 " + wanted + " 的版本";
      }
    }
    return std::nullopt;
  }

  fs::path profile_;
  const NpmTree& tree_;
  std::string own_key_;
  std::optional<fs::path> own_folder_;
  OwnPrograms own_programs_;
  MissingOptional missing_optional_;
  std::deque<std::pair<std::string, std::string>> pending_;
  std::set<std::string> queued_;
};

}  // namespace

std::optional<std::string> why_npm_would_not_keep(const NpmPlace& place, std::span<const NpmFile> locks,
                                                  OwnPrograms own_programs, const std::optional<fs::path>& own_folder) {
  const NpmTree tree(place.profile, locks);
  return why_npm_would_not_keep(place, tree, own_programs, own_folder);
}

std::optional<std::string> why_npm_would_not_keep(const NpmPlace& place, const NpmTree& tree,
                                                  OwnPrograms own_programs, const std::optional<fs::path>& own_folder) {
  return KeepCheck(place, tree, own_programs, own_folder, MissingOptional::kept).run();
}

std::optional<std::string> what_npm_would_install(const NpmPlace& place, const fs::path& new_tree) {
  // npm runs the new version's install scripts in the folder it installs
  // it in; without them the new files may lack what they load.
  std::error_code ec;
  const bool gyp_file = fs::is_regular_file(new_tree / "binding.gyp", ec);
  if (const auto package = read_package(new_tree); package && has_install_script(*package, gyp_file)) {
    return std::string("新版本带有安装脚本");
  }
  const NpmTree tree(place.profile);
  return KeepCheck(place, tree, OwnPrograms::linked, new_tree, MissingOptional::installed_by_npm).run();
}

}  // namespace zyq::npm_profile
