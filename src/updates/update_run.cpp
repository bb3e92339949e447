#include "updates/update_run.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "archive/extract.h"
#include "catalog/catalog_fallbacks.h"
#include "diagnostics/error_stream.h"
#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/digests.h"
#include "folder_tools/file_names.h"
#include "folder_tools/folder_claims.h"
#include "inventory/agent_core_entry.h"
#include "json/json.h"
#include "model/api_client.h"
#include "model/byte_size.h"
#include "model/update_check_records.h"
#include "net/bounded_fetch.h"
#include "net/file_download.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "net/loggable_address.h"
#include "net/percent_encode.h"
#include "npm/npm_texts.h"
#include "npm/run_npm.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/npm_keeps_as_is.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "npm_runs/package_names.h"
#include "npm_runs/profile_npm_run.h"
#include "platform/file_lock.h"
#include "platform/known_folders.h"
#include "platform/private_files.h"
#include "updates/archive_version.h"
#include "updates/install_scripts.h"
#include "updates/interrupted_work.h"
#include "updates/kept_old_folder.h"
#include "updates/own_dependencies.h"
#include "updates/refused_range.h"
#include "updates/settings_record_sources.h"
#include "updates/update_npm_step.h"
#include "updates/version_rewrite.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using npm_profile::BeginJournal;
using npm_profile::FolderChange;
using npm_profile::FolderChangeOutcome;
using npm_profile::RecordsJournal;
using npm_profile::change_folder_with_records;
using npm_profile::install_target_of;
using npm_profile::journal_for;
using npm_profile::npm_place_of;
using npm_profile::pnpm_profile_folder_of;
using npm_profile::records_not_written;
using npm_profile::save_records_beside;

// The product version the compatibility service is asked about.
constexpr std::string_view kCompatProductVersion = "0.1.1-rc.2";
constexpr std::chrono::seconds kCompatTimeout{20};

UpdaterError other(std::string_view prefix, const UpdaterError& inner) {
  return UpdaterError::other(std::string(prefix) + format_updater_error(inner));
}

std::string archive_extension(const std::string& url) {
  if (url.ends_with(".tgz") || (url.size() >= 7 && url.ends_with(".tar.gz"))) return "tgz";
  return "zip";
}

// A private folder that is removed with everything in it when the run ends.
// It is held while the run uses it; one that a killed run left, nobody
// holds, and the next start removes it.
class PrivateFolder {
 public:
  explicit PrivateFolder(fs::path path)
      : path_(std::move(path)), hold_(platform::FileLock::hold_folder(path_, std::chrono::milliseconds(0))) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::expected<platform::FileLock, std::error_code> hold_;
};

Result<void> download(const net::HttpClient& client, const std::string& url, const fs::path& file,
                      EventSink& events, const std::string& id) {
  const auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    const std::uint64_t whole = total.value_or(0);
    double percent = whole == 0 ? 40.0 : 10.0 + 60.0 * static_cast<double>(received) / static_cast<double>(whole);
    percent = std::clamp(percent, 0.0, 255.0);
    emit_update_progress(events, id, "download", static_cast<std::uint8_t>(percent),
                         "下载中... " + format_byte_size(received) + "/" + format_byte_size(whole));
  };
  // The file is closed when the download is over, before anything reads it.
  net::DownloadFile target{.path = file};
  const auto fetched = net::download_to_file(client, {.url = url}, target, progress);
  if (fetched) return {};
  using Stage = net::FileDownloadFailure::Stage;
  switch (fetched.error().stage) {
    case Stage::Create:
      return std::unexpected(UpdaterError::io_message("无法创建临时文件: " + file.string()));
    case Stage::Write:
      return std::unexpected(UpdaterError::io_message("写入临时文件失败: " + file.string()));
    case Stage::Status:
      return std::unexpected(
          UpdaterError::other("Download failed: HTTP " + net::status_text(fetched.error().status)));
    case Stage::Request:
    case Stage::Body:
      break;
  }
  return std::unexpected(UpdaterError::network(fetched.error().message));
}

CompatCheckResponse ask_compatibility(const net::HttpClient& client, const std::string& api_base,
                                      const std::string& id) {
  const std::string url = api_base + "/api/compat/check?plugin_id=" + net::percent_encode(id) +
                          "&zyq_ver=" + net::percent_encode(kCompatProductVersion);
  const net::HttpResult reply = client.send({.url = url, .timeout = kCompatTimeout});
  if (!reply) {
    diagnostics::write_error_line("[compat] 官网预检请求失败，跳过: " + reply.error().message + "\n");
    return {};
  }
  if (!net::is_success(reply->status)) {
    diagnostics::write_error_line("[compat] 官网预检 HTTP " + net::status_text(reply->status) + "\n");
    return {};
  }
  auto parsed = parse_compat_check_response(reply->body);
  if (!parsed) {
    diagnostics::write_error_line("[compat] 官网预检响应解析失败: " + parsed.error() + "\n");
    return {};
  }
  return std::move(*parsed);
}

// What npm's files will say of the new files: a registry's tarball of the
// package by its address (without a login, as npm's files never hold one)
// and integrity, when the one rule for such addresses takes it; anything
// else (the maker's downloads, GitHub's assets, ZIPs) by its version alone,
// so that what we record is what the start and a restore accept when they
// read it back.
npm_profile::InstalledArchive recorded_archive(const fs::path& folder, const fs::path& archive, const std::string& url,
                                               const std::string& version, const npm_profile::RecordSources& sources) {
  const npm_profile::InstalledArchive by_version{.version = version};
  const auto place = npm_place_of(folder);
  if (!place) return by_version;
  const std::string address = net::loggable_address(url);
  if (!npm_profile::is_registry_tarball(address, place->name, version, npm_profile::record_origins(*place, sources))) {
    return by_version;
  }
  auto integrity = folder_tools::sha512_integrity_file(archive);
  if (!integrity) return by_version;
  return {.version = version, .resolved = address, .integrity = std::move(*integrity)};
}

// The package the plugin's folder holds: the name its package.json gives
// (for an alias, the real package), else the name npm knows a package of a
// profile's node_modules by; none for a folder that names no package.
std::optional<std::string> package_held_in(const fs::path& folder) {
  if (auto named = npm_runs::package_name_in(folder)) return named;
  if (auto place = npm_place_of(folder)) return std::move(place->name);
  return std::nullopt;
}

bool same_folder(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  std::error_code ec;
  return a && b && fs::equivalent(*a, *b, ec);
}

// The new tree beside the folder: the folder's copy (the user's own files
// with it) with the archive over it and the version written. Reports the
// steps when `report` says so.
enum class Report { steps, quiet };
Result<folder_tools::StagedReplace> build_new_tree(const fs::path& folder, const fs::path& archive,
                                                   const std::string& version, Report report, EventSink& events,
                                                   const std::string& id) {
  auto staged = folder_tools::stage_copy_of(folder, folder, folder_tools::CopySkips::Fail);
  if (!staged) return std::unexpected(other("解压失败: ", staged.error()));
  if (report == Report::steps) emit_update_progress(events, id, "extract", 75, "正在解压更新包...");
  if (auto extracted = archive::extract_archive(archive, staged->tree()); !extracted) {
    return std::unexpected(other("解压失败: ", extracted.error()));
  }
  if (report == Report::steps) emit_update_progress(events, id, "version", 90, "正在更新版本信息...");
  if (auto rewritten = write_plugin_version(staged->tree(), version); !rewritten) {
    return std::unexpected(other("版本更新失败: ", rewritten.error()));
  }
  return staged;
}

// What a plugin outside an npm profile that keeps its dependencies in its
// own folder gets of what its new version adds (npm fetched them, and they
// stand in the new tree before it takes the folder's place), and the
// install scripts `npm install` in that folder would run.
struct OwnDependencies {
  std::vector<npm_runs::NpmPackageRequest> added;
  // Whether the new version has install scripts of its own or of what it
  // bundles.
  bool own_scripts = false;

  // Whether scripts run in the new folder once it stands at its place: the
  // old folder is kept until they have.
  bool runs_scripts() const { return !added.empty() || own_scripts; }
};

std::string names_of(const std::vector<npm_runs::NpmPackageRequest>& packages) {
  std::string names;
  for (const npm_runs::NpmPackageRequest& package : packages) {
    names += (names.empty() ? "" : "、") + package.name + (package.version ? "@" + *package.version : "");
  }
  return names;
}

UpdaterError own_dependencies_failed(const std::vector<npm_runs::NpmPackageRequest>& added,
                                     const std::string& failure) {
  // npm names the package it could not get; another failure is one of all.
  const std::string names = npm::package_npm_could_not_get(failure).value_or(names_of(added));
  return UpdaterError::other("新版本新增的依赖 " + names + " 未能安装，更新已撤销: " + failure);
}

// npm fetches what the new version adds into a private folder, without
// running a script, and only those packages go into the new tree: what
// else stands in the plugin's node_modules stays, and a dependency the old
// version already lacked is not fetched. When npm cannot get them, the
// update stops with the folder as it was and names the package.
Result<OwnDependencies> fetch_own_dependencies(const UpdateRun& run, const fs::path& folder, const fs::path& tree,
                                               const fs::path& workspace, EventSink& events) {
  if (run.plugin.manifest.type == inventory::kAgentCoreType || npm_place_of(folder) ||
      !npm_profile::is_real_folder(folder / "node_modules")) {
    return OwnDependencies{};
  }
  OwnDependencies own{.added = dependencies_the_update_adds(folder, tree), .own_scripts = runs_install_scripts(tree)};
  if (own.added.empty()) return own;
  const std::string& id = run.plugin.manifest.id;
  auto source = npm_runs::install_source_of(run.settings.install_registry);
  if (!source) return std::unexpected(source.error());
  emit_update_progress(events, id, "npm", 92, "正在执行 npm install，安装新版本新增的依赖: " + names_of(own.added));
  npm_runs::NpmInstallSettings npm = run.npm;
  npm.target_lock = npm_runs::TargetLock::HeldByCaller;
  npm.after_time_out = npm_runs::AfterTimeOut::GiveUp;
  const fs::path scratch = workspace / "dependencies";
  std::error_code ec;
  fs::create_directory(scratch, ec);
  if (ec) return std::unexpected(other("依赖安装失败: ", UpdaterError::io(ec)));
  if (auto placed = place_own_dependencies(own.added, tree, scratch, *source, npm); !placed) {
    emit_update_progress(events, id, "rollback", 95, "依赖安装失败，正在回滚...");
    return std::unexpected(own_dependencies_failed(own.added, placed.error()));
  }
  return own;
}

// The install scripts `npm install` in the folder would run, where the new
// tree now stands: first those of what fetch_own_dependencies placed, then
// the plugin's own and those of what it bundles. When one fails, the kept
// old folder comes back.
Result<void> run_own_scripts(const UpdateRun& run, const fs::path& folder, const OwnDependencies& own,
                             EventSink& events) {
  const std::string& id = run.plugin.manifest.id;
  npm_runs::NpmInstallSettings npm = run.npm;
  npm.after_time_out = npm_runs::AfterTimeOut::GiveUp;
  // What failed, as the reply says it once the old folder is back, and as
  // it begins when it is not.
  std::optional<UpdaterError> failed;
  std::string not_restored;
  std::string npm_report;
  if (!own.added.empty()) {
    emit_update_progress(events, id, "npm", 94, "正在执行 npm rebuild，运行新增依赖的安装脚本...");
    if (auto built = run_own_install_scripts(own.added, folder, npm); !built) {
      failed = own_dependencies_failed(own.added, built.error());
      not_restored = "新版本新增的依赖 " + names_of(own.added) + " 未能安装";
      npm_report = built.error();
    }
  }
  if (!failed && own.own_scripts) {
    emit_update_progress(events, id, "npm", 94, "正在执行 npm rebuild，运行插件的安装脚本...");
    if (auto built = npm::run_npm_rebuild({folder}, folder, npm.time_limit, npm.on_started); !built) {
      not_restored = "插件 " + id + " 的安装脚本运行失败";
      failed = UpdaterError::other(not_restored + "，更新已撤销: " + built.error());
      npm_report = built.error();
    }
  }
  if (!failed) return {};
  emit_update_progress(events, id, "rollback", 95, "依赖安装失败，正在回滚...");
  auto restored = put_kept_old_back(folder);
  if (!restored) {
    return std::unexpected(UpdaterError::other(not_restored + "，旧版本未能恢复: " +
                                               format_updater_error(restored.error()) + "；npm: " + npm_report));
  }
  failed->payload += kept_aside_note(*restored);
  return std::unexpected(std::move(*failed));
}

// Why the swap stopped, and whether the new tree was in place by then.
struct SwapFailure {
  UpdaterError error;
  bool folder_swapped = false;
};

// What becomes of the old folder when the new tree takes its place.
enum class OldFolder { removed, kept };

// The new tree takes the folder's place in one swap, with the journal of
// npm's records written right before it and the records made after it.
std::expected<void, SwapFailure> swap_in_new_tree(const fs::path& folder, folder_tools::StagedReplace& staged,
                                                  const RecordsJournal& journal,
                                                  const npm_profile::RecordSources& sources,
                                                  OldFolder old = OldFolder::removed) {
  std::optional<UpdaterError> journal_error;
  const FolderChangeOutcome changed =
      change_folder_with_records(folder, journal, sources, [&](const BeginJournal& begin) -> Result<void> {
        if (auto begun = begin(); !begun) {
          journal_error = begun.error();
          return begun;
        }
        return old == OldFolder::kept ? swap_keeping_old(staged) : staged.put_in_place();
      });
  if (journal_error) return std::unexpected(SwapFailure{*journal_error});
  if (!changed.folder) return std::unexpected(SwapFailure{other("解压失败: ", changed.folder.error())});
  if (!changed.records) {
    return std::unexpected(SwapFailure{records_not_written("插件目录已更新", changed.records.error()), true});
  }
  return {};
}

}  // namespace

void emit_update_progress(EventSink& events, const std::string& plugin_id, const std::string& phase,
                          std::uint8_t percent, const std::string& message) {
  events.emit("update_progress", update_progress_payload_to_json(
                                     {.plugin_id = plugin_id, .phase = phase, .percent = percent, .message = message}));
}

void emit_update_failure(EventSink& events, const std::string& plugin_id, const UpdaterError& error) {
  emit_update_progress(events, plugin_id, "failed", 100, format_updater_error(error));
}

Result<std::string> run_plugin_update(const UpdateRun& run, EventSink& events) {
  const std::string& id = run.plugin.manifest.id;
  if (!run.plugin.download_url) return std::unexpected(UpdaterError::other("未找到下载地址"));
  if (!run.plugin.latest_version) return std::unexpected(UpdaterError::other("未获取到最新版本"));
  const std::string& url = *run.plugin.download_url;
  const std::string& version = *run.plugin.latest_version;
  const fs::path folder(run.plugin.install_path);

  // The agent core's folder is the whole plugin directory: replacing it
  // replaces every plugin folder inside, and writes the profile's package
  // files and node_modules.
  const bool whole_directory = run.plugin.manifest.type == inventory::kAgentCoreType;
  const auto claims = folder_tools::claim_folder(folder, whole_directory ? folder_tools::ClaimScope::whole_directory : folder_tools::ClaimScope::folder);
  if (!claims) return std::unexpected(claims.error());
  const std::optional<fs::path> target = whole_directory ? std::optional<fs::path>(folder) : install_target_of(folder);
  const ApiClient api = new_api_client(run.settings.proxy_base_url);

  std::optional<fs::path> backup;
  if (run.settings.backup_before_update) {
    emit_update_progress(events, id, "backup", 5, "正在备份旧版本...");
    // npm does not change the folder or its records while they are copied.
    auto locked = folder_tools::lock_install_target_of(target);
    if (!locked) return std::unexpected(other("备份失败: ", locked.error()));
    auto root = folder_tools::backup_root_for(run.settings);
    auto made = root ? folder_tools::backup_with_timestamp(*root, folder, id) : Result<fs::path>(std::unexpected(root.error()));
    if (!made) return std::unexpected(other("备份失败: ", made.error()));
    backup = std::move(*made);
    if (auto place = npm_place_of(folder)) save_records_beside(*backup, *place);
  }

  emit_update_progress(events, id, "download", 10, "正在下载更新包...");
  // Without a digest nothing vouches for the archive but the connection.
  if (!run.plugin.sha256 && !catalog::is_allowed_tarball_url(url, run.endpoints.tarball_http)) {
    return std::unexpected(UpdaterError::other("下载失败: 没有校验值的更新包只能通过 https 下载: " + net::loggable_address(url)));
  }
  auto temp = platform::make_private_folder(platform::temp_dir(), kUpdateDownloadPrefix);
  if (!temp) return std::unexpected(other("下载失败: ", UpdaterError::io(temp.error())));
  const PrivateFolder workspace(*temp);
  const fs::path archive = workspace.path() / ("zyq_update_" + folder_tools::file_safe_name(id) + "." + archive_extension(url));
  if (auto fetched = download(api.client, url, archive, events, id); !fetched) {
    return std::unexpected(other("下载失败: ", fetched.error()));
  }

  if (run.plugin.sha256) {
    const std::string& expected = *run.plugin.sha256;
    emit_update_progress(events, id, "verify", 70, "正在校验文件完整性...");
    auto actual = expected.size() == 40 ? folder_tools::sha1_file(archive) : folder_tools::sha256_file(archive);
    if (!actual) return std::unexpected(other("校验和计算失败: ", actual.error()));
    if (*actual != expected) {
      folder_tools::remove_file_quietly(archive);
      // The installed folder was never touched, so there is nothing to
      // restore; the event still tells the page where the run stands.
      if (backup) emit_update_progress(events, id, "rollback", 75, "文件校验失败，正在回滚...");
      return std::unexpected(UpdaterError::other("文件完整性校验失败：期望 " + expected + "，实际 " + *actual));
    }
    emit_update_progress(events, id, "verify", 72, "校验通过");
  }

  emit_update_progress(events, id, "compat", 73, "正在检查兼容性...");
  const CompatCheckResponse answer = ask_compatibility(api.client, run.endpoints.api_base, id);
  if (answer.note && answer.compatible == false) {
    folder_tools::remove_file_quietly(archive);
    if (backup) emit_update_progress(events, id, "rollback", 74, "兼容性不满足，正在回滚...");
    return std::unexpected(UpdaterError::compat_precheck("插件与该版本的 ZYQ 不兼容: " + *answer.note));
  }
  if (answer.note && !answer.conflicts.empty()) {
    // Sorted keys, as the service's warning has always been written.
    events.emit("update_progress", json::write_compact(nlohmann::json{{"message", "存在已知冲突: " + *answer.note},
                                                                      {"percent", 73},
                                                                      {"phase", "compat_warn"},
                                                                      {"plugin_id", id}}));
  }
  emit_update_progress(events, id, "compat", 74, "兼容检查通过");

  // The version recorded below must be the one these files are, and the
  // package and plugin the ones the folder holds: an archive of another
  // version, or one that names another package or plugin id, or none (the
  // scan would list it as that plugin, or not at all), is refused while
  // nothing on disk has changed. The product's own folder, the whole plugin
  // directory, is no package of its own; the scan lists a package of
  // node_modules by its package.json alone.
  const bool npm_package = npm_profile::is_modules_package(folder);
  const ArchiveIdentity identity{
      .package = whole_directory ? std::nullopt : package_held_in(folder),
      .plugin_id = whole_directory || npm_package ? std::nullopt : std::optional<std::string>(id)};
  const auto recorded = check_archive_version(archive, workspace.path() / "version", version,
                                              npm_package ? VersionFiles::package_only : VersionFiles::package_and_manifest,
                                              identity);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  // npm keeps the new version only where a range that needs the plugin
  // takes it; otherwise its next install replaces what we land.
  if (auto kept = check_dependents_keep(folder, *recorded); !kept) return std::unexpected(std::move(kept.error()));
  // npm reads only a plain version in a package's files; a plugin folder of
  // our own keeps the answer as it came, which is what the next check
  // compares it with.
  const std::string folder_version = npm_package ? *recorded : version;

  // From the staging copy to the last record, no npm install runs in the
  // profile: it would write the same folders and files.
  auto locked = folder_tools::lock_install_target_of(target);
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (auto settled = npm_runs::settle_earlier_npm_runs(target, events); !settled) return std::unexpected(std::move(settled.error()));

  // What the records must say once the new tree is in place, kept where the
  // next start finds it should we be stopped between the two steps.
  const npm_profile::RecordSources sources = record_sources(run.settings, run.endpoints);
  RecordsJournal journal = journal_for(FolderChange::update, folder);
  journal.installed = recorded_archive(folder, archive, url, *recorded, sources);

  // The installed folder is never written: the new tree is built beside it
  // from a copy of it, and only then takes its place.
  auto staging = build_new_tree(folder, archive, folder_version, Report::steps, events, id);
  if (!staging) return std::unexpected(std::move(staging.error()));
  std::optional<folder_tools::StagedReplace> staged(std::move(*staging));
  const auto rewrite_profile = [&] {
    rewrite_profile_versions(folder, id, run.plugin.manifest.current_version, *recorded,
                             same_folder(target, pnpm_profile_folder_of(folder)) ? ProfileLock::held : ProfileLock::take);
  };

  // A package of an npm profile whose new version needs what npm must
  // install: the tree lands inside the profile's npm run, which npm then
  // completes.
  const auto place = whole_directory ? std::nullopt : npm_place_of(folder);
  std::optional<std::string> needed = place ? npm_profile::what_npm_would_install(*place, staged->tree()) : std::nullopt;
  // npm also runs the install scripts of what the new version bundles.
  if (place && !needed && runs_install_scripts(staged->tree())) needed = "新版本所带的依赖有安装脚本";
  if (needed) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Info,
        "[update_plugin] " + id + " 的新版本需要 npm 安装: " + *needed);
    auto source = npm_runs::install_source_of(run.settings.install_registry);
    if (!source) return std::unexpected(source.error());
    // The plugin's own folder is replaced on purpose: never named as taken,
    // whatever the backup setting.
    npm_runs::TakenPluginBackups backups{.root = npm_runs::taken_backup_root(run.settings, place->profile),
                                         .kept_by_caller = {folder}};
    const NpmUpdate update{.plugin_id = id,
                           .place = *place,
                           .version = *recorded,
                           .peers = missing_peers(*place, staged->tree()),
                           .registry = std::move(*source),
                           .npm = run.npm,
                           .backups = std::move(backups)};
    // The undo copy is made of the profile as it stands, without a tree
    // beside the folder: the tree is built again once it is made.
    staged.reset();
    const LandNewTree land = [&]() -> Result<void> {
      auto tree = build_new_tree(folder, archive, folder_version, Report::quiet, events, id);
      if (!tree) return std::unexpected(std::move(tree.error()));
      // The folder the undo put back before a further attempt is another
      // folder than the one the run began with.
      RecordsJournal landing = journal_for(FolderChange::update, folder);
      landing.installed = journal.installed;
      auto swapped = swap_in_new_tree(folder, *tree, landing, sources);
      if (!swapped && swapped.error().folder_swapped) {
        return std::unexpected(
            UpdaterError::other("无法写入 npm 记录，更新已撤销: " + format_updater_error(swapped.error().error)));
      }
      if (!swapped) return std::unexpected(std::move(swapped.error().error));
      return {};
    };
    if (auto installed = update_through_npm(update, land, events); !installed) {
      return std::unexpected(installed.error());
    }
    rewrite_profile();
    emit_update_progress(events, id, "complete", 100, "更新完成！");
    return version;
  }

  // Otherwise the new tree takes the folder's place in one swap, with what
  // npm's files record of it; a plugin that keeps its dependencies in its
  // own folder first gets there what the new version adds, and the old
  // folder is kept beside it until the install scripts have run there.
  auto own = fetch_own_dependencies(run, folder, staged->tree(), workspace.path(), events);
  if (!own) return std::unexpected(std::move(own.error()));
  folder_tools::remove_file_quietly(archive);
  const OldFolder old = own->runs_scripts() ? OldFolder::kept : OldFolder::removed;
  if (auto swapped = swap_in_new_tree(folder, *staged, journal, sources, old); !swapped) {
    // The folder holds the new version when only its records failed (npm's
    // records are kept of packages in a profile only, whose folders never
    // keep the old one).
    if (swapped.error().folder_swapped) rewrite_profile();
    return std::unexpected(std::move(swapped.error().error));
  }
  if (old == OldFolder::kept) {
    if (auto finished = run_own_scripts(run, folder, *own, events); !finished) {
      return std::unexpected(std::move(finished.error()));
    }
    // The update is done once the kept folder goes; until then the next
    // start would put it back.
    if (auto dropped = drop_kept_old(folder); !dropped) {
      // Without a kept folder of ours there is nothing to put back.
      if (!kept_old_waits(folder)) return std::unexpected(std::move(dropped.error()));
      const std::string why = format_updater_error(dropped.error());
      auto restored = put_kept_old_back(folder);
      if (!restored) {
        return std::unexpected(UpdaterError::other("无法移除留存的旧版本，下次启动时将恢复旧版本: " + why));
      }
      return std::unexpected(UpdaterError::other("无法移除留存的旧版本，更新已撤销: " + why + kept_aside_note(*restored)));
    }
  }
  rewrite_profile();
  emit_update_progress(events, id, "complete", 100, "更新完成！");
  return version;
}

}  // namespace zyq::updates
