#include "bundles/install_run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "bundles/bundle_cache.h"
#include "bundles/bundle_detail.h"
#include "bundles/bundle_index.h"
#include "bundles/bundle_target.h"
#include "bundles/install_journal.h"
#include "bundles/install_recovery.h"
#include "bundles/install_rollback.h"
#include "bundles/mcp_merge.h"
#include "bundles/npm_group_record.h"
#include "bundles/plugin_refs.h"
#include "bundles/preset_suggestion.h"
#include "bundles/profile_files.h"
#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "folder_tools/file_names.h"
#include "folder_tools/install_lock.h"
#include "json/json.h"
#include "model/api_client.h"
#include "model/semver.h"
#include "npm/latest_version.h"
#include "npm_runs/profile_npm_run.h"
#include "runtime/zyq_version.h"
#include "text/path_text.h"
#include "text/truncate_chars.h"
#include "text/unicode_text.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kCancelledMessage = "安装已取消（未做任何改动）";
// How often a run waiting for another install into its profile looks at its
// cancel flag.
constexpr auto kLockPollInterval = 250ms;

std::uint8_t capped(std::size_t value, std::size_t cap) { return static_cast<std::uint8_t>(std::min(value, cap)); }

Result<BundleDef> load_definition(std::string_view bundle_id, const net::HttpClient& http,
                                  const BundleRunServices& services) {
  auto fetched = fetch_bundle_detail(http, services.endpoints, bundle_id, cached_index_signing(), services.verifier);
  if (fetched && *fetched) return std::move((*fetched)->bundle);
  if (fetched) {
    diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
        "[bundle] 官网无此组合包（404），尝试磁盘缓存: " + std::string(bundle_id));
    if (auto cached = find_cached_bundle(bundle_id)) return std::move(cached->bundle);
    return std::unexpected(UpdaterError::other("组合包不存在: " + std::string(bundle_id)));
  }
  diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
      "[bundle] 详情拉取失败，尝试磁盘缓存: " + format_updater_error(fetched.error()));
  if (auto cached = cached_bundle_after(fetched.error(), bundle_id)) return std::move(cached->bundle);
  return std::unexpected(UpdaterError::other("组合包不可得（官网与缓存均失败）: " + std::string(bundle_id)));
}

// Only the lowest version is checked; an unknown or unparsable version skips
// the check.
Result<void> check_runtime(const BundleDef& bundle, const AppConfig& settings) {
  if (!bundle.min_zyq_version) return {};
  const std::string minimum(text::trim_white_space(*bundle.min_zyq_version));
  if (minimum.empty() || minimum == "*") return {};
  const auto current = runtime::get_zyq_version(settings.plugin_directory);
  if (!current) {
    diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
        "[bundle] 无法探测 ZYQ 运行时版本，跳过 min_zyq_version 校验");
    return {};
  }
  const auto have = parse_semver(*current);
  const auto need = parse_semver(minimum);
  if (!have || !need) return {};
  if (compare_semver(*have, *need) < 0) {
    return std::unexpected(UpdaterError::other("ZYQ 版本过低：当前 v" + *current + "，组合包要求 >= " + minimum));
  }
  return {};
}

class Run {
 public:
  Run(std::string_view bundle_id, std::string_view task_id, const AppConfig& settings,
      const std::atomic<bool>& cancel, const BundleRunServices& services)
      : bundle_id_(bundle_id), task_id_(task_id), settings_(settings), cancel_(cancel), services_(services),
        client_(new_api_client(settings.proxy_base_url)) {}

  Result<BundleInstallResult> run();

 private:
  void emit(std::string_view stage, std::uint8_t percent, std::string_view message) {
    emit_bundle_progress(services_.events, task_id_, bundle_id_, stage, percent, message);
  }
  bool cancelled() const { return cancel_.load(); }
  std::string version() const { return bundle_.version.value_or(""); }
  // A "running" record names the backups once they are made.
  Result<std::string> journal(std::string_view result) {
    return append_install_record(target_, bundle_id_, version(), result, bundle_plugin_results(entries_),
                                 result == kResultRunning ? backup_names_ : std::nullopt);
  }
  void journal_ignoring_failure(std::string_view result) { (void)journal(result); }
  void pending_to(std::string_view status) {
    for (BundlePlanEntry& entry : entries_) {
      if (entry.status == kStatusPending) entry.status = status;
    }
  }
  fs::path folder_of(const BundlePlanEntry& entry) const { return plugin_folder(target_, entry.name); }

  Result<void> prepare();
  // The profile's install lock, waited for until it is free or the run is
  // cancelled (then none).
  Result<std::optional<platform::FileLock>> lock_target();
  Result<void> plan(const std::vector<UsablePluginRef>& refs);
  Result<void> back_up(std::optional<BundleInstallResult>& ended);
  Result<BundleInstallResult> install_and_commit();
  std::optional<std::string> verify() const;
  BundleInstallResult finish(std::size_t installed);

  enum class JournalOutcome { Write, Skip };
  BundleInstallResult finish_cancelled(std::vector<BundlePluginResult> plugins,
                                       JournalOutcome outcome = JournalOutcome::Write);
  Result<BundleInstallResult> finish_with_rollback(std::string_view reason, StopCause cause,
                                                   JournalOutcome outcome = JournalOutcome::Write);

  // The message naming the plugins npm removed or replaced, which the page
  // also hears of.
  std::string report_taken_plugins(std::string message) {
    npm_runs::emit_taken_plugins(services_.events, taken_);
    return npm_runs::with_taken_plugins(std::move(message), taken_);
  }
  // Every npm run of the bundle goes through one undo copy of the profile,
  // so that a failure, a cancel or a kill undoes all of them whole.
  Result<void> begin_npm_run();

  BundleInstallResult result(std::string status, std::string message) const {
    return {task_id_, bundle_id_, std::move(status), std::move(message), bundle_plugin_results(entries_), {}};
  }

  std::string bundle_id_;
  std::string task_id_;
  const AppConfig& settings_;
  const std::atomic<bool>& cancel_;
  const BundleRunServices& services_;
  ApiClient client_;

  BundleDef bundle_;
  std::vector<UsablePluginRef> refs_;
  fs::path target_;
  std::vector<BundlePlanEntry> entries_;
  std::optional<fs::path> profile_backup_;
  std::optional<RunBackupNames> backup_names_;
  // The bundle's npm runs, from the first to the last, and what they took
  // of the profile's other plugins.
  std::optional<npm_runs::ProfileNpmRun> npm_run_;
  std::vector<npm_runs::TakenPluginReport> taken_;
  // The time of the run's first record, by which the journal names it.
  std::string run_time_;
};

Result<void> Run::prepare() {
  auto bundle = load_definition(bundle_id_, client_.client, services_);
  if (!bundle) return std::unexpected(bundle.error());
  bundle_ = std::move(*bundle);
  if (bundle_.plugins.empty()) return std::unexpected(UpdaterError::other("组合包不含任何插件，无需安装"));
  // A reference becomes a folder name and an npm argument: a bundle with a
  // reference that is not a package name is refused as a whole.
  auto refs = usable_plugin_refs(bundle_);
  if (!refs) return std::unexpected(refs.error());
  refs_ = std::move(*refs);
  // A server the merge would refuse refuses the bundle before any plugin is
  // installed, as the preview does.
  if (auto ids = check_bundle_server_ids(bundle_.mcp_servers); !ids) return std::unexpected(ids.error());
  const std::string target = bundle_target_dir(settings_);
  std::error_code ec;
  if (target.empty() || !fs::is_regular_file(fs::path(target) / "package.json", ec)) {
    return std::unexpected(UpdaterError::other("安装目标不是 ZYQ profile 目录（缺少 package.json）: " + target));
  }
  target_ = target;
  return check_runtime(bundle_, settings_);
}

Result<std::optional<platform::FileLock>> Run::lock_target() {
  while (true) {
    auto lock = folder_tools::lock_install_target(target_, kLockPollInterval);
    if (lock) return std::optional<platform::FileLock>(std::move(*lock));
    if (lock.error() != UpdaterError::io(std::make_error_code(std::errc::timed_out))) {
      return std::unexpected(UpdaterError::other("无法锁定安装目录: " + format_updater_error(lock.error())));
    }
    if (cancelled()) return std::optional<platform::FileLock>();
  }
}

Result<void> Run::plan(const std::vector<UsablePluginRef>& refs) {
  for (const UsablePluginRef& ref : refs) {
    BundlePlanEntry entry{.name = ref.name};
    std::error_code ec;
    entry.installed_before = fs::is_regular_file(folder_of(entry) / "package.json", ec);
    const auto current = installed_package_version(target_, entry.name);
    if (auto latest = npm::npm_latest_version(client_.client, services_.endpoints.npm_registries, entry.name)) {
      entry.expected_version = std::move(*latest);
    }
    if (entry.installed_before && current && entry.expected_version && *current == *entry.expected_version) {
      entry.status = kStatusSkipped;
      entry.skipped = true;
    }
    entries_.push_back(std::move(entry));
  }
  if (entries_.empty()) return std::unexpected(UpdaterError::other("组合包内没有有效的插件引用"));
  return {};
}

// Backs up every installed plugin that will be replaced, then the profile's
// own files when anything will be installed. Sets `ended` when the run
// ended here with a result (a cancel).
Result<void> Run::back_up(std::optional<BundleInstallResult>& ended) {
  const fs::path root = backup_root_of(target_);
  std::vector<BundlePlanEntry*> targets;
  for (BundlePlanEntry& entry : entries_) {
    if (entry.installed_before && !entry.skipped) targets.push_back(&entry);
  }
  auto fail = [&](std::string_view what, const UpdaterError& error) -> Result<void> {
    const std::string message = "备份失败（" + std::string(what) + "）: " + format_updater_error(error);
    emit("failed", 100, message);
    pending_to(kStatusFailed);
    journal_ignoring_failure(kResultFailed);
    return std::unexpected(UpdaterError::other(message));
  };
  const std::size_t m = targets.size();
  for (std::size_t i = 0; i < m; ++i) {
    BundlePlanEntry& entry = *targets[i];
    if (cancelled()) {
      ended = finish_cancelled(bundle_plugin_results(entries_));
      return {};
    }
    emit("backup", capped(10 + 8 * (i + 1) / m, 18), "正在备份 " + entry.name + "…");
    auto backup = folder_tools::backup_with_timestamp(root, folder_of(entry), folder_tools::file_safe_name(entry.name));
    if (!backup) return fail(entry.name, backup.error());
    entry.backup_path = std::move(*backup);
  }
  const bool installs_ahead =
      std::ranges::any_of(entries_, [](const BundlePlanEntry& entry) { return !entry.skipped; });
  if (!installs_ahead) return {};
  auto files = backup_profile_files(root, target_);
  if (!files) return fail("package.json", files.error());
  profile_backup_ = std::move(*files);
  RunBackupNames names;
  for (const BundlePlanEntry* entry : targets) names.plugins[entry->name] = entry->backup_path->filename().string();
  if (profile_backup_) names.profile = profile_backup_->filename().string();
  backup_names_ = std::move(names);
  return {};
}

std::optional<std::string> Run::verify() const {
  for (const BundlePlanEntry& entry : entries_) {
    if (entry.skipped || !entry.installed_by_run) continue;
    std::error_code ec;
    if (!fs::is_regular_file(folder_of(entry) / "package.json", ec)) return entry.name + " 安装目录缺失";
    if (!entry.expected_version) continue;
    const auto installed = installed_package_version(target_, entry.name);
    if (!installed) return entry.name + " 安装后 package.json 无版本号";
    if (*installed != *entry.expected_version) {
      return entry.name + " 版本不符：期望 " + *entry.expected_version + "，实际 " + *installed;
    }
  }
  return std::nullopt;
}

Result<void> Run::begin_npm_run() {
  npm_runs::TakenPluginBackups backups{.root = backup_root_of(target_)};
  // The plugins the bundle replaces are in its own backups already.
  for (const BundlePlanEntry& entry : entries_) {
    if (entry.backup_path) backups.kept_by_caller.push_back(folder_of(entry));
  }
  auto run = npm_runs::ProfileNpmRun::begin(target_, std::move(backups), services_.events,
                                             install_run_owner(bundle_id_, run_time_));
  if (!run) return std::unexpected(run.error());
  npm_run_.emplace(std::move(*run));
  return {};
}

Result<BundleInstallResult> Run::install_and_commit() {
  const std::string registry(text::trim_white_space(settings_.install_registry));
  std::vector<BundlePlanEntry*> order;
  for (BundlePlanEntry& entry : entries_) {
    if (!entry.skipped) order.push_back(&entry);
  }
  npm_runs::NpmInstallSettings npm = services_.npm;
  npm.target_lock = npm_runs::TargetLock::HeldByCaller;
  // Where the next start finds npm's group should this program be killed
  // while npm runs.
  npm.on_started = [this](pid_t group) { record_npm_group(target_, group, {bundle_id_, run_time_}); };
  if (auto begun = begin_npm_run(); !begun) {
    return finish_with_rollback("无法为 npm 安装留存撤销副本: " + format_updater_error(begun.error()), StopCause::Failure);
  }
  npm.watch = npm_run_->watch();
  const std::size_t n = order.size();
  for (std::size_t i = 0; i < n; ++i) {
    BundlePlanEntry& entry = *order[i];
    if (cancelled()) return finish_with_rollback("检测到取消请求", StopCause::Cancel);
    emit("download", capped(20 + 60 * i / n, 85), "正在下载/安装 " + entry.name + "…");
    // From the moment npm starts on a plugin the journal counts it as
    // failed until it is installed, so the recovery of a killed run knows
    // every folder the run touched. Without that record npm must not start.
    entry.install_started = true;
    entry.status = kStatusFailed;
    if (auto marked = journal(kResultRunning); !marked) {
      return finish_with_rollback("安装记录写入失败: " + format_updater_error(marked.error()), StopCause::Failure);
    }
    // A further attempt starts from the profile as the bundle found it, with
    // the plugins installed before this one installed again, never on what
    // the failed attempt left half written.
    npm_runs::NpmInstallSettings attempt = npm;
    attempt.before_retry = [&, i](const std::string& failure) -> std::optional<std::string> {
      if (auto unsettled = npm_run_->attempt_reset()(failure)) return unsettled;
      npm_runs::NpmInstallSettings again = npm;
      again.after_time_out = npm_runs::AfterTimeOut::GiveUp;
      again.retry_pause = {};
      again.before_retry = [](const std::string&) { return std::optional<std::string>("npm 的安装已撤销"); };
      for (std::size_t j = 0; j < i; ++j) {
        const BundlePlanEntry& before = *order[j];
        auto redone = npm_runs::install_npm_package(before.name, npm_run_->profile(), registry, before.expected_version, again);
        clear_npm_group(target_);
        if (!redone) return before.name + " 未能重新安装: " + redone.error();
      }
      return std::nullopt;
    };
    auto installed = npm_runs::install_npm_package(entry.name, npm_run_->profile(), registry, entry.expected_version, attempt);
    clear_npm_group(target_);
    if (!installed) {
      return finish_with_rollback(entry.name + " 安装失败: " + text::truncate_chars(installed.error(), 200),
                                  StopCause::Failure);
    }
    entry.installed_by_run = true;
    entry.status = kStatusOk;
    emit("install", capped(20 + 60 * (i + 1) / n, 88), entry.name + " 安装完成");
  }

  emit("verify", 90, "正在校验安装结果…");
  if (auto reason = verify()) return finish_with_rollback(*reason, StopCause::Failure);

  emit("commit", 96, "正在提交安装记录…");
  // What npm took is kept before the run is recorded as done; the undo copy
  // goes only after that record, so a stop in between finds the profile
  // put back whole.
  auto taken = npm_run_->keep_taken_plugins();
  if (!taken) return finish_with_rollback(format_updater_error(taken.error()), StopCause::Failure);
  taken_ = std::move(*taken);
  pending_to(kStatusSkipped);
  if (auto committed = journal(kResultCommitted); !committed) {
    return finish_with_rollback("安装记录写入失败: " + format_updater_error(committed.error()), StopCause::Failure,
                                JournalOutcome::Skip);
  }
  if (auto kept = npm_run_->keep(); !kept) {
    diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Error,
        "[bundle] npm 撤销副本未能移除: " + format_updater_error(kept.error()));
  }
  return finish(n);
}

BundleInstallResult Run::finish(std::size_t installed) {
  std::string message = "组合包「" + bundle_.name + "」安装完成（" + std::to_string(installed) + " 个插件）";
  std::optional<std::string> suggestion;
  if (text::trim_white_space(bundle_.mode) == "preset") {
    emit("commit", 97, "预设模式：正在生成会话预设建议…");
    if (auto written = write_preset_suggestion(bundle_)) {
      suggestion = text::path_text(*written);
      message += "；预设模式：MCP/Skill 建议已生成（" + *suggestion + "），未写入全局配置";
    } else {
      diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
          "[bundle] 预设建议写入失败（不影响安装结果）: " + format_updater_error(written.error()));
      message += "；预设模式：建议生成失败，MCP/Skill 未写入";
    }
  } else if (auto merged = merge_bundle_mcp_servers(bundle_.mcp_servers); !merged) {
    // The plugins are installed either way, but the user must learn that the
    // servers are not in the product's MCP file.
    diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
        "[bundle] zyq-mcp.json 合并失败（不影响安装结果）: " + format_updater_error(merged.error()));
    message += "；MCP 服务未写入 zyq-mcp.json: " + format_updater_error(merged.error());
  }
  message = report_taken_plugins(std::move(message));
  emit("commit", 100, message);
  BundleInstallResult done = result("committed", std::move(message));
  done.preset_suggestion_path = std::move(suggestion);
  return done;
}

BundleInstallResult Run::finish_cancelled(std::vector<BundlePluginResult> plugins, JournalOutcome outcome) {
  emit("cancelled", 100, kCancelledMessage);
  if (outcome == JournalOutcome::Write) {
    (void)append_install_record(target_, bundle_id_, version(), kResultCancelled, plugins);
  }
  return {task_id_, bundle_id_, "cancelled", std::string(kCancelledMessage), std::move(plugins), {}};
}

Result<BundleInstallResult> Run::finish_with_rollback(std::string_view reason, StopCause cause,
                                                      JournalOutcome outcome) {
  emit("rollback", 90, std::string(reason) + "，正在回滚…");
  // npm's runs first, whole; then what the bundle itself replaced.
  std::vector<std::string> errors;
  if (npm_run_) {
    if (auto undone = npm_run_->undo(); !undone) errors.push_back(npm_runs::undo_failure_text(undone.error()));
  }
  std::ranges::copy(rollback_bundle_plugin(target_, entries_, profile_backup_), std::back_inserter(errors));
  StatusSummary summary = bundle_status_summary(errors, cause, reason);
  summary.message = report_taken_plugins(std::move(summary.message));
  pending_to(kStatusSkipped);
  if (outcome == JournalOutcome::Write) journal_ignoring_failure(summary.status);
  emit(summary.status == "failed" ? "failed" : "rollback", 100, summary.message);
  if (cause == StopCause::Cancel && summary.status == "cancelled") {
    return result("cancelled", std::move(summary.message));
  }
  return std::unexpected(UpdaterError::other(std::move(summary.message)));
}

Result<BundleInstallResult> Run::run() {
  emit("precheck", 5, "正在预检组合包…");
  if (auto ready = prepare(); !ready) return std::unexpected(ready.error());

  // One install at a time per profile, in this and any other copy of the
  // program, from planning to the last record. Every record is written
  // under the lock: a record of this bundle amid another run's records
  // would pass for that run's outcome.
  auto lock = lock_target();
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return finish_cancelled({}, JournalOutcome::Skip);
  if (cancelled()) return finish_cancelled({});

  if (auto planned = plan(refs_); !planned) return std::unexpected(planned.error());
  // Without this record a killed run could not be repaired, so nothing is
  // changed unless it is written.
  auto running = journal(kResultRunning);
  if (!running) {
    const std::string message = "安装记录写入失败: " + format_updater_error(running.error());
    emit("failed", 100, message);
    return std::unexpected(UpdaterError::other(message));
  }
  run_time_ = std::move(*running);
  std::optional<BundleInstallResult> ended;
  if (auto saved = back_up(ended); !saved) return std::unexpected(saved.error());
  if (ended) return std::move(*ended);
  return install_and_commit();
}

}  // namespace

void emit_bundle_progress(EventSink& events, std::string_view task_id, std::string_view bundle_id,
                          std::string_view stage, std::uint8_t percent, std::string_view message) {
  const BundleProgressPayload payload{std::string(task_id), std::string(bundle_id), std::string(stage), percent,
                                      std::string(message)};
  events.emit("bundle_progress", json::write_compact(payload));
}

Result<BundleInstallResult> run_bundle_install(std::string_view bundle_id, std::string_view task_id,
                                               const AppConfig& settings, const std::atomic<bool>& cancel,
                                               const BundleRunServices& services) {
  return Run(bundle_id, task_id, settings, cancel, services).run();
}

}  // namespace zyq::bundles
