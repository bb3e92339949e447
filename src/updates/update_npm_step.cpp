#include "updates/update_npm_step.h"

#include <array>
#include <system_error>

#include "diagnostics/log.h"
#include "net/address_prefix.h"
#include "net/loggable_address.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "npm_profile/registry_range.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "text/unicode_text.h"
#include "updates/copy_tree.h"
#include "updates/npm_taken_plugins.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

std::string folder_version(const fs::path& folder) {
  const auto package = npm_profile::read_installed_package(folder);
  if (!package || !package->contains("version") || !package->at("version").is_string()) return {};
  return package->at("version").get<std::string>();
}

// Whether a package that `range` accepts is where npm looks for what the
// package in `folder` needs: in its own node_modules, then in the profile's.
bool found_where_npm_looks(const fs::path& folder, const fs::path& profile, const std::string& name,
                           const npm_profile::RegistryRange& range) {
  for (const fs::path& modules : {folder / "node_modules", profile / "node_modules"}) {
    const auto package = npm_profile::read_installed_package(modules / name);
    if (!package) continue;
    const std::string version = folder_version(modules / name);
    const auto read = npm_profile::npm_read_version(version);
    return read && npm_profile::range_accepts(range, *read);
  }
  return false;
}

// The peers of the package at `place` that are not where npm looks at a
// version their range accepts, each with its range. The program's npm runs
// with --legacy-peer-deps, which installs no peers, so they are installed
// by name after the package. Peers marked optional, and those named
// otherwise than by a registry's range, npm would not install either.
std::vector<std::pair<std::string, std::string>> missing_peers(const npm_profile::NpmPlace& place) {
  const fs::path folder = place.profile / "node_modules" / place.name;
  const auto package = npm_profile::read_installed_package(folder);
  std::vector<std::pair<std::string, std::string>> missing;
  if (!package || !package->contains("peerDependencies") || !package->at("peerDependencies").is_object()) {
    return missing;
  }
  const auto optional = [&](const std::string& name) {
    const auto meta = package->find("peerDependenciesMeta");
    if (meta == package->end() || !meta->is_object() || !meta->contains(name)) return false;
    const auto& entry = meta->at(name);
    return entry.is_object() && entry.value("optional", false) == true;
  };
  for (const auto& [name, wanted] : package->at("peerDependencies").items()) {
    if (!wanted.is_string() || optional(name)) continue;
    const auto range = npm_profile::parse_registry_range(wanted.get_ref<const std::string&>());
    if (!range || found_where_npm_looks(folder, place.profile, name, *range)) continue;
    missing.emplace_back(name, wanted.get<std::string>());
  }
  return missing;
}

// Puts the plugin folder back from its copy, with npm's records following
// it through the records journal should the program be stopped on the way,
// then gives npm's files their old bytes.
Result<void> undo_update(const BeforeNpmStep& before, const npm_profile::RecordSources& sources) {
  const fs::path folder = before.place.profile / "node_modules" / before.place.name;
  // Without a version to name, npm's records only take their old bytes.
  std::optional<npm_profile::RecordsJournal> journal;
  if (!before.old_version.empty()) {
    journal = npm_profile::journal_for(npm_profile::FolderChange::update, folder);
    journal->installed = {.version = before.old_version};
  }
  const auto put_back = npm_profile::change_folder_with_records(
      folder, journal, sources, [&](const npm_profile::BeginJournal& begin) -> Result<void> {
        if (auto begun = begin(); !begun) return begun;
        return copy_replace(before.folder_copy, folder);
      });
  if (!put_back.folder) return put_back.folder;
  Result<void> outcome = put_back.records;
  for (const SavedNpmFile& file : before.files) {
    if (file.bytes) {
      if (auto written = platform::replace_file(file.path, *file.bytes, {.mode = platform::FileMode::keep});
          !written && outcome) {
        outcome = std::unexpected(UpdaterError::io(written.error()));
      }
      continue;
    }
    std::error_code ec;
    fs::remove(file.path, ec);
    if (ec && outcome) outcome = std::unexpected(UpdaterError::io(ec));
  }
  return outcome;
}

}  // namespace

Result<BeforeNpmStep> keep_before_npm_step(const fs::path& folder, const npm_profile::NpmPlace& place,
                                           const fs::path& copy) {
  BeforeNpmStep before{.place = place, .folder_copy = copy, .old_version = folder_version(folder)};
  for (std::string_view name : npm_profile::kNpmProfileFiles) {
    const fs::path path = place.profile / name;
    auto bytes = platform::read_whole_file(path, npm_profile::kNpmFileLimit);
    if (!bytes && bytes.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(UpdaterError::io_message("无法读取 " + text::path_text(path) + ": " + bytes.error().message()));
    }
    before.files.push_back({path, bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt});
  }
  if (auto copied = copy_dir_all(folder, copy, CopySkips::Fail); !copied) return std::unexpected(copied.error());
  return before;
}

Result<void> run_npm_step(const NpmStep& step, const BeforeNpmStep& before, EventSink& events) {
  emit_update_progress(events, step.plugin_id, "npm", 92,
                       step.registry.empty()
                           ? std::string("正在执行 npm install（官方源），安装新版本所需的依赖...")
                           : "正在执行 npm install（安装源: " + net::loggable_address(step.registry) +
                                 "），安装新版本所需的依赖...");
  NpmInstallSettings npm = step.npm;
  npm.target_lock = TargetLock::HeldByCaller;
  auto kept = keep_plugins_npm_would_take(before.place.profile, step.backup_root, std::array{before.place.name},
                                          npm.time_limit);
  auto installed = kept ? install_npm_package(before.place.name, before.place.profile, step.registry, step.version, npm)
                        : npm::NpmResult(std::unexpected(format_updater_error(kept.error())));
  if (installed) {
    for (const auto& [peer, range] : missing_peers(before.place)) {
      installed = install_npm_package(peer, before.place.profile, step.registry, range, npm);
      if (!installed) break;
    }
  }
  if (kept) emit_taken_plugins(events, what_npm_took(*kept));
  if (installed) return {};

  emit_update_progress(events, step.plugin_id, "rollback", 95, "依赖安装失败，正在回滚...");
  const std::string failed = "新版本所需的依赖未能安装，更新已撤销: " + installed.error();
  if (auto undone = undo_update(before, step.sources); !undone) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "撤销 " + before.place.name + " 的更新失败: " + format_updater_error(undone.error()));
    return std::unexpected(UpdaterError::other("新版本所需的依赖未能安装，撤销更新也未完成（" +
                                               format_updater_error(undone.error()) + "）: " + installed.error()));
  }
  return std::unexpected(UpdaterError::other(failed));
}

}  // namespace zyq::updates
