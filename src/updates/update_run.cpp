#include "updates/update_run.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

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
#include "settling/kept_aside_news.h"
#include "settling/kept_old_folder.h"
#include "settling/stopped_runs.h"
#include "text/path_text.h"
#include "updates/archive_version.h"
#include "updates/install_scripts.h"
#include "updates/new_tree.h"
#include "updates/plain_folder_update.h"
#include "updates/refused_range.h"
#include "updates/settings_record_sources.h"
#include "updates/update_npm_step.h"
#include "updates/verified_update.h"
#include "updates/version_rewrite.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using npm_profile::FolderChange;
using npm_profile::RecordsJournal;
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

// Where the update works: a plugin folder outside any profile that the list
// reaches through a link is updated behind it, at its real path, so that
// the link stays and leads to the new version.
Result<fs::path> real_plugin_folder(const fs::path& listed, bool whole_directory) {
  std::error_code ec;
  if (whole_directory || !fs::is_symlink(listed, ec) || npm_place_of(listed)) return listed;
  fs::path real = fs::canonical(listed, ec);
  if (ec || !npm_profile::is_real_folder(real)) {
    return std::unexpected(UpdaterError::other("插件目录是一个链接，其指向的目录无法访问: " + text::path_text(listed)));
  }
  return real;
}

bool same_folder(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  std::error_code ec;
  return a && b && fs::equivalent(*a, *b, ec);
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
  const fs::path listed_folder(run.plugin.install_path);

  // The agent core's folder is the whole plugin directory: replacing it
  // replaces every plugin folder inside, and writes the profile's package
  // files and node_modules.
  const bool whole_directory = run.plugin.manifest.type == inventory::kAgentCoreType;
  const auto real = real_plugin_folder(listed_folder, whole_directory);
  if (!real) return std::unexpected(real.error());
  const fs::path& folder = *real;
  const auto claims = folder_tools::claim_folder(folder, whole_directory ? folder_tools::ClaimScope::whole_directory : folder_tools::ClaimScope::folder);
  if (!claims) return std::unexpected(claims.error());
  // An earlier update of the folder that was stopped before its scripts
  // had run, and that no start has settled, would stop this one: its old
  // folder comes back first, as at the start, and what it keeps aside is
  // told as the start's is.
  const settling::Settled settled = settling::settle_kept_old_of(folder);
  settling::tell_kept_aside(events, settled.kept_aside);
  if (settled.stays) return std::unexpected(*settled.stays);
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
  auto temp = platform::make_private_folder(platform::temp_dir(), settling::kUpdateDownloadPrefix);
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
  // from a copy of it, and only then takes its place. npm works on the tree
  // of a folder outside any profile, where the old node_modules is linked.
  const auto place = whole_directory ? std::nullopt : npm_place_of(folder);
  const bool own_project = !whole_directory && !place;
  const VerifiedUpdate verified{
      .run = run,
      .folder = folder,
      .tree = {.folder = folder,
               .archive = archive,
               .version = folder_version,
               .plugin_id = id,
               .modules = own_project ? folder_tools::ModulesCopy::linked : folder_tools::ModulesCopy::copied},
      .recorded = *recorded,
      .sources = sources,
      .journal = std::move(journal)};
  auto staging = build_new_tree(verified.tree, Report::steps, events);
  if (!staging) return std::unexpected(std::move(staging.error()));
  std::optional<folder_tools::StagedReplace> staged(std::move(*staging));
  const auto rewrite_profile = [&] {
    rewrite_profile_versions(listed_folder, id, run.plugin.manifest.current_version, *recorded,
                             same_folder(target, pnpm_profile_folder_of(folder)) ? ProfileLock::held : ProfileLock::take);
  };

  // A package of an npm profile whose new version needs what npm must
  // install lands inside the profile's npm run; a plugin folder of its own
  // gets its new version from npm when it keeps or needs dependencies.
  UpdateWay way = UpdateWay::swap;
  std::optional<std::string> needed = place ? npm_profile::what_npm_would_install(*place, staged->tree()) : std::nullopt;
  // npm also runs the install scripts of what the new version bundles.
  if (place && !needed && runs_install_scripts(staged->tree())) needed = "新版本所带的依赖有安装脚本";
  if (needed) way = UpdateWay::npm_in_profile;
  if (own_project && npm_installs_plugin_folder(folder, staged->tree())) way = UpdateWay::npm_in_plugin_folder;

  switch (way) {
    case UpdateWay::npm_in_profile:
      if (auto updated = update_in_profile(verified, *place, *needed, staged, events); !updated) {
        return std::unexpected(updated.error());
      }
      break;
    case UpdateWay::npm_in_plugin_folder:
      if (auto updated = update_plugin_folder(verified, staged, events); !updated) {
        return std::unexpected(updated.error());
      }
      break;
    case UpdateWay::swap:
      if (auto swapped = swap_in_new_tree(folder, *staged, verified.journal, sources); !swapped) {
        // The folder holds the new version when only its records failed.
        if (swapped.error().folder_swapped) rewrite_profile();
        return std::unexpected(std::move(swapped.error().error));
      }
      break;
  }
  folder_tools::remove_file_quietly(archive);
  rewrite_profile();
  emit_update_progress(events, id, "complete", 100, "更新完成！");
  return version;
}

}  // namespace zyq::updates
