#include "snapshots/pack_dependencies.h"

#include <algorithm>
#include <array>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "npm/installed_package.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/json_member.h"
#include "npm_profile/nested_packages.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_tree.h"
#include "npm_profile/program_links.h"
#include "npm_profile/put_back_records.h"
#include "npm_profile/tree_keys.h"
#include "text/path_text.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using npm_profile::holder_of;
using npm_profile::member_of;
using npm_profile::modules_key;

constexpr std::string_view kModules = "node_modules";

bool starts_below(std::string_view key, std::string_view folder) {
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

void log_not_carried(const fs::path& plugin, std::string_view dependency, std::string_view why) {
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
                        "[offline_pack] " + text::path_text(plugin) + " 的依赖 " + std::string(dependency) +
                            " 未打包 (" + std::string(why) + ")");
}

// One plugin's dependencies, placed inside its folder as they would be if
// npm had installed the plugin there alone.
class Carrier {
 public:
  Carrier(const npm_profile::NpmTree& tree, const npm_profile::NpmPlace& place, const std::set<std::string>& plugin_keys)
      : tree_(tree), own_(modules_key("", place.name)), plugin_keys_(plugin_keys) {}

  CarriedDependencies run() {
    pending_.push_back({own_, own_});
    while (!pending_.empty()) {
      const auto [at, source] = pending_.front();
      pending_.pop_front();
      visit(at, source);
    }
    return std::move(carried_);
  }

 private:
  // A dependency found, and the place it was found at inside the plugin.
  struct Edge {
    std::string from;
    npm_profile::Need need;
    std::string found;
  };

  struct Placed {
    std::string source;
    bool copied = true;  // false: a plugin of its own, found beside the plugin
  };

  fs::path path_of(const std::string& key) const { return tree_.profile() / key; }

  // The slots a package at `at` (inside the plugin) looks in for what it
  // needs, nearest first, up to the plugin's own node_modules; none for a
  // peer of the plugin itself, which npm finds only beside the plugin.
  std::vector<std::string> slots(const std::string& at, const npm_profile::Need& need) const {
    std::vector<std::string> found = npm_profile::where_npm_looks(at, need.name, need.kind);
    const auto own = std::ranges::find(found, modules_key(own_, need.name));
    found.erase(own == found.end() ? found.begin() : own + 1, found.end());
    return found;
  }

  // Where the folder at `at` inside the plugin comes from in the profile.
  std::string source_of(const std::string& at) const {
    std::string best = own_;
    std::string source = own_;
    for (const auto& [slot, placed] : placed_) {
      if (placed.copied && slot.size() > best.size() && (at == slot || starts_below(at, slot))) {
        best = slot;
        source = placed.source;
      }
    }
    return source + at.substr(best.size());
  }

  // The package at the slot, by its key in the profile; none when empty.
  std::optional<std::string> occupant(const std::string& slot) const {
    if (const auto found = placed_.find(slot); found != placed_.end()) return found->second.source;
    const std::string source = source_of(slot);
    if (inventory::exists_entry(path_of(source))) return source;
    return std::nullopt;
  }

  // Whether a package put at `slot` would stand between an earlier package
  // and the one it found.
  bool hides_found(const std::string& slot, std::string_view name) const {
    for (const Edge& edge : edges_) {
      if (edge.need.name != name) continue;
      const std::vector<std::string> path = slots(edge.from, edge.need);
      const auto at = std::ranges::find(path, slot);
      const auto found = std::ranges::find(path, edge.found);
      if (at != path.end() && at < found) return true;
    }
    return false;
  }

  // Where npm finds what the package at `source` in the profile needs.
  std::optional<std::string> found_in_profile(const std::string& source, const npm_profile::Need& need) const {
    for (const std::string& candidate : npm_profile::where_npm_looks(source, need.name, need.kind)) {
      if (tree_.names(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // The entry of the lock npm goes by at `key`, a link's too; none without one.
  const Json* lock_entry(const std::string& key) const {
    return tree_.locks().empty() ? nullptr : tree_.entry_at(tree_.locks().front(), key);
  }

  void visit(const std::string& at, const std::string& source) {
    if (!visited_.insert(at).second) return;
    const fs::path folder = path_of(source);
    // What npm nested in it comes along with its folder.
    for (const std::string& nested : npm_profile::nested_packages(folder, npm_profile::LinkedEntries::passed_over)) {
      pending_.push_back({at + "/" + std::string(kModules) + "/" + nested, source + "/" + std::string(kModules) + "/" + nested});
    }
    const auto package = npm::read_installed_package(folder);
    const auto needs = package ? npm_profile::needs_of(*package)
                               : std::expected<std::vector<npm_profile::Need>, std::string>();
    if (!needs) return;
    for (const npm_profile::Need& need : *needs) {
      if (npm::npm_accepts_installed_name(need.name)) carry(at, source, need);
    }
  }

  void carry(const std::string& at, const std::string& source, const npm_profile::Need& need) {
    const fs::path plugin = path_of(own_);
    const std::string& name = need.name;
    const bool optional = need.kind == npm_profile::NeedKind::optional || need.kind == npm_profile::NeedKind::optional_peer;
    const std::vector<std::string> path = slots(at, need);
    // npm finds the plugin's own peer only beside the plugin and refuses one
    // inside it: the target holds it, or the plugin is named there.
    if (path.empty()) return;
    const auto found = found_in_profile(source, need);
    if (!found) {
      if (!optional) log_not_carried(plugin, name, "不在 npm 查找的位置");
      return;
    }
    const Json* entry = lock_entry(*found);
    if (entry && member_of(*entry, "link") && *member_of(*entry, "link") != false) {
      log_not_carried(plugin, name, "是链接");
      return;
    }
    if (!npm_profile::is_real_folder(path_of(*found))) {
      // npm left it out here, as it does an optional package it skips.
      const Json* marked = entry ? member_of(*entry, "optional") : nullptr;
      if (!optional && !(marked && *marked == true)) log_not_carried(plugin, name, "不在磁盘上");
      return;
    }
    std::size_t free_below = path.size();
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto there = occupant(path[i]);
      if (there == found) {
        edges_.push_back({at, need, path[i]});
        return;
      }
      if (there) {
        free_below = i;
        break;
      }
    }
    if (free_below == path.size() && plugin_keys_.contains(*found)) {
      // A plugin of its own: it travels as one and is found beside this one.
      placed_[path.back()] = {*found, false};
      edges_.push_back({at, need, path.back()});
      return;
    }
    std::optional<std::string> slot;
    for (std::size_t i = free_below; i-- > 0;) {
      if (!hides_found(path[i], name)) {
        slot = path[i];
        break;
      }
    }
    if (!slot) {
      log_not_carried(plugin, name, "插件文件夹中已有同名的包");
      return;
    }
    placed_[*slot] = {*found, true};
    edges_.push_back({at, need, *slot});
    carried_.packages.push_back({path_of(*found), fs::path(slot->substr(own_.size() + 1))});
    link_programs(*slot, *found, name);
    pending_.push_back({*slot, *found});
  }

  // The links npm makes for the programs of the package put at `slot`, in
  // the node_modules/.bin beside it, where no entry stands yet.
  void link_programs(const std::string& slot, const std::string& source, const std::string& name) {
    const auto package = npm::read_installed_package(path_of(source));
    const auto programs = package ? npm_profile::package_programs(*package, name)
                                  : std::expected<std::vector<npm_profile::PackageProgram>, std::string>();
    if (!programs) return;
    const std::string bin = holder_of(slot) + "/" + std::string(kModules) + "/.bin/";
    for (const npm_profile::PackageProgram& program : *programs) {
      const std::string link = bin + program.name;
      std::error_code ec;
      if (!fs::is_regular_file(path_of(source) / program.path, ec)) continue;
      if (!links_.insert(link).second || inventory::exists_entry(path_of(source_of(link)))) continue;
      carried_.links.push_back({fs::path(link.substr(own_.size() + 1)), npm_profile::program_link_text(name, program)});
    }
  }

  const npm_profile::NpmTree& tree_;
  std::string own_;
  const std::set<std::string>& plugin_keys_;
  std::deque<std::pair<std::string, std::string>> pending_;  // (inside the plugin, in the profile)
  std::set<std::string> visited_;
  std::map<std::string, Placed> placed_;
  std::vector<Edge> edges_;
  std::set<std::string> links_;
  CarriedDependencies carried_;
};

}  // namespace

std::vector<CarriedDependencies> carried_dependencies(std::span<const fs::path> plugin_folders) {
  std::vector<CarriedDependencies> carried(plugin_folders.size());
  std::map<fs::path, std::unique_ptr<npm_profile::NpmTree>> trees;
  std::map<fs::path, std::set<std::string>> plugin_keys;
  std::vector<std::optional<npm_profile::NpmPlace>> places;
  for (const fs::path& folder : plugin_folders) {
    auto place = npm_profile::put_back_place_of(folder);
    if (place) plugin_keys[place->profile].insert(modules_key("", place->name));
    places.push_back(std::move(place));
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i]) continue;
    auto& tree = trees[places[i]->profile];
    if (!tree) tree = std::make_unique<npm_profile::NpmTree>(places[i]->profile);
    carried[i] = Carrier(*tree, *places[i], plugin_keys[places[i]->profile]).run();
  }
  return carried;
}

}  // namespace zyq::snapshots
