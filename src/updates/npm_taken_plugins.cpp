#include "updates/npm_taken_plugins.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_scan.h"
#include "json/document_spans.h"
#include "json/document_value.h"
#include "json/json.h"
#include "npm/npm_query.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "npm_profile/registry_range.h"
#include "npm_profile/tree_keys.h"
#include "text/path_text.h"
#include "updates/backups.h"

namespace zyq::updates {

struct TakenPluginsPayload {
  std::vector<TakenPluginReport> plugins;
};

}  // namespace zyq::updates

template <>
struct zyq::json::Record<zyq::updates::TakenPluginsPayload> {
  using S = zyq::updates::TakenPluginsPayload;
  static constexpr std::string_view name = "TakenPluginsPayload";
  static constexpr auto fields = std::make_tuple(required("plugins", &S::plugins));
};

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The groups of the profile's own package.json whose packages npm installs
// into its node_modules.
constexpr std::array<std::string_view, 4> kProfileGroups = {"dependencies", "optionalDependencies",
                                                            "devDependencies", "peerDependencies"};

// What npm marks as going at its next install: pruned, or fetched anew.
constexpr std::string_view kTakenSelector = ":extraneous, :invalid";

// A plugin folder the scan lists as a package of the profile's node_modules.
struct ListedPackage {
  std::string id;
  // The package name, "name" or "@scope/name", as its place says.
  std::string name;
  fs::path folder;
  std::string version;
};

std::string version_in(const fs::path& folder) {
  const auto package = npm_profile::read_installed_package(folder);
  if (!package) return {};
  const auto version = package->find("version");
  return version != package->end() && version->is_string() ? version->get<std::string>() : std::string();
}

// The package name of a folder directly in the node_modules of `profile`
// (a scoped one one level deeper); none for any other folder.
std::optional<std::string> package_name_at(const fs::path& profile, const fs::path& folder) {
  const fs::path relative = folder.lexically_normal().lexically_relative((profile / "node_modules").lexically_normal());
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(part.string());
  if (parts.empty() || parts.front() == ".." || parts.front() == ".") return std::nullopt;
  if (parts.size() == 1 && !parts.front().starts_with('@')) return parts.front();
  if (parts.size() == 2 && parts.front().starts_with('@')) return parts.front() + "/" + parts.back();
  return std::nullopt;
}

// The scan's plugins that are real package folders of the profile's
// node_modules, leaving out those the run installs. A link stays out: npm
// removes only the link, never what it points to.
std::vector<ListedPackage> listed_packages(const fs::path& profile, std::span<const std::string> installing) {
  std::vector<ListedPackage> listed;
  const auto plugins = inventory::scan_product_plugins(text::path_text(profile));
  if (!plugins) return listed;
  for (const PluginInfo& plugin : *plugins) {
    const fs::path folder(plugin.install_path);
    const auto name = package_name_at(profile, folder);
    if (!name || std::ranges::find(installing, *name) != installing.end()) continue;
    if (!npm_profile::is_real_folder(folder)) continue;
    listed.push_back({plugin.manifest.id, *name, folder, version_in(folder)});
  }
  return listed;
}

// What npm's files say of the profile's packages.
class NpmNames {
 public:
  explicit NpmNames(const fs::path& profile) {
    const fs::path package_file = profile / npm_profile::kNpmPackageFile;
    if (auto file = npm_profile::read_npm_file(package_file)) {
      package_ = json::value_at(file->text, file->top);
    } else {
      package_unreadable_ = inventory::exists_entry(package_file);
    }
    const fs::path lock_file = profile / npm_profile::kNpmLockFiles[0];
    lock_ = npm_profile::read_npm_file(lock_file);
    if (lock_) {
      if (auto packages = npm_profile::object_at(*lock_, json::object_members(lock_->text, lock_->top), "packages")) {
        lock_packages_ = std::move(packages->members);
      }
    } else {
      lock_unreadable_ = inventory::exists_entry(lock_file);
    }
  }

  // Whether npm's files name the package as it is: the profile's
  // package.json by a registry range its version meets, and the lock, when
  // there is one, at that version.
  bool name_as_it_is(const ListedPackage& listed) const {
    if (package_unreadable_ || lock_unreadable_) return false;
    if (lock_ && lock_version(listed.name) != listed.version) return false;
    return named_by_profile(listed);
  }

 private:
  // The version the lock names at the package's place; none for a link or
  // no entry.
  std::optional<std::string> lock_version(const std::string& name) const {
    const json::Member* member = npm_profile::find_member(lock_packages_, npm_profile::modules_key("", name));
    if (!member || !json::is_object(lock_->text, member->value)) return std::nullopt;
    const Json entry = json::value_at(lock_->text, member->value);
    if (entry.contains("link") && entry.at("link") != false) return std::nullopt;
    const auto version = entry.find("version");
    if (version == entry.end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
  }

  // Whether a group of the profile's package.json names the package by a
  // registry range that its version meets.
  bool named_by_profile(const ListedPackage& listed) const {
    const auto version = npm_profile::npm_read_version(listed.version);
    if (!version || !package_.is_object()) return false;
    return std::ranges::any_of(kProfileGroups, [&](std::string_view group) {
      const auto named = package_.find(std::string(group));
      if (named == package_.end() || !named->is_object()) return false;
      const auto wanted = named->find(listed.name);
      if (wanted == named->end() || !wanted->is_string()) return false;
      const auto range = npm_profile::parse_registry_range(wanted->get_ref<const std::string&>());
      return range && npm_profile::range_accepts(*range, *version);
    });
  }

  Json package_;
  bool package_unreadable_ = false;
  std::optional<npm_profile::NpmFile> lock_;
  std::vector<json::Member> lock_packages_;
  bool lock_unreadable_ = false;
};

// Of the packages npm's files do not name as they are, those npm marks as
// going; all of them when npm gives no answer.
std::vector<const ListedPackage*> asked_of_npm(const fs::path& profile, std::vector<const ListedPackage*> unnamed,
                                                std::chrono::milliseconds time_limit) {
  if (unnamed.empty()) return unnamed;
  const auto marked = npm::npm_query_locations(profile, kTakenSelector, time_limit);
  if (!marked) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
        "npm 未回答哪些插件会被移除，先全部备份: " + marked.error());
    return unnamed;
  }
  std::erase_if(unnamed, [&](const ListedPackage* listed) {
    return std::ranges::find(*marked, npm_profile::modules_key("", listed->name)) == marked->end();
  });
  return unnamed;
}

}  // namespace

fs::path taken_backup_root(const AppConfig& settings, const fs::path& profile) {
  if (auto root = backup_root_for(settings)) return *root;
  return profile / inventory::kBackupFolderName;
}

Result<std::vector<TakenPlugin>> keep_plugins_npm_would_take(const fs::path& profile, const fs::path& backup_root,
                                                             std::span<const std::string> installing,
                                                             std::chrono::milliseconds time_limit) {
  const std::vector<ListedPackage> listed = listed_packages(profile, installing);
  if (listed.empty()) return std::vector<TakenPlugin>{};
  const NpmNames names(profile);
  std::vector<const ListedPackage*> unnamed;
  for (const ListedPackage& package : listed) {
    if (!names.name_as_it_is(package)) unnamed.push_back(&package);
  }
  const std::vector<const ListedPackage*> taken = asked_of_npm(profile, std::move(unnamed), time_limit);

  std::vector<TakenPlugin> kept;
  for (const ListedPackage* package : taken) {
    // npm's run takes the folder whole: only a copy of every file stands in
    // for it.
    auto backup = backup_with_timestamp(backup_root, package->folder, package->id, CopySkips::Fail);
    if (!backup) {
      return std::unexpected(UpdaterError::other("无法备份 npm 将移除或替换的插件 " + package->id + ": " +
                                                 format_updater_error(backup.error())));
    }
    if (auto place = npm_profile::npm_place_of(package->folder)) npm_profile::save_records_beside(*backup, *place);
    kept.push_back({package->id, package->folder, platform::file_identity(package->folder), std::move(*backup)});
  }
  return kept;
}

std::vector<TakenPluginReport> what_npm_took(std::span<const TakenPlugin> kept) {
  std::vector<TakenPluginReport> reports;
  for (const TakenPlugin& plugin : kept) {
    std::string change;
    if (!inventory::exists_entry(plugin.folder)) {
      change = "removed";
    } else if (platform::file_identity(plugin.folder) != plugin.identity) {
      change = "replaced";
    } else {
      continue;
    }
    reports.push_back({plugin.id, std::move(change), text::path_text(plugin.backup)});
  }
  return reports;
}

std::string with_taken_plugins(std::string reply, std::span<const TakenPluginReport> taken) {
  for (const TakenPluginReport& plugin : taken) {
    reply += (plugin.change == "removed" ? "；npm 移除了插件 " : "；npm 替换了插件 ") + plugin.id + "（原文件夹已备份到 " +
             plugin.backup + "）";
  }
  return reply;
}

void emit_taken_plugins(EventSink& events, std::span<const TakenPluginReport> taken) {
  if (taken.empty()) return;
  events.emit("npm_taken_plugins", json::write_compact(TakenPluginsPayload{{taken.begin(), taken.end()}}));
}

}  // namespace zyq::updates
