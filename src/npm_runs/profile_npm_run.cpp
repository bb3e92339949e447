/*
 * Wraps one npm run in a profile with an undo copy, so that the run can be undone, retried from
 * its starting point, or kept along with backups of plugin folders npm took. begin resolves the
 * profile, settles any earlier unfinished undo, lists the plugins and keeps an undo copy.
 * attempt_reset puts the profile back before a retry; finish checks what landed, backs up taken
 * plugins and then drops the copy; undo puts everything back. run_npm_once calls these in that
 * order. undo_ is emptied once the copy is gone, and undo_failure_ keeps a failed put-back for the
 * final undo to report.
 */
#include "npm_runs/profile_npm_run.h"

#include <algorithm>

#include "diagnostics/log.h"
#include "folder_tools/backups.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "npm_runs/landed_packages.h"
#include "settling/kept_aside_news.h"
#include "text/path_text.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

// Where the files of a plugin folder as it was before the run lie now: in
// the undo copy for a folder of node_modules, else where it was (npm never
// moves what lies outside node_modules, a linked plugin's folder among them).
fs::path kept_files_of(const ListedPlugin& plugin, const fs::path& profile, const fs::path& undo) {
  const fs::path modules = profile / "node_modules";
  // E.g. a real folder profile/node_modules/a maps to {undo}/node_modules/a, while a real folder
  // outside node_modules maps to itself.
  const fs::path relative = plugin.real.lexically_relative(modules);
  if (relative.empty() || *relative.begin() == "..") return plugin.real;
  return undo / "node_modules" / relative;
}

}  // namespace

ProfileNpmRun::ProfileNpmRun(fs::path profile, std::string owner, std::vector<ListedPlugin> listed,
                             std::vector<fs::path> kept_by_caller, fs::path backup_root, settling::NpmUndoCopy undo,
                             EventSink& events)
    : profile_(std::move(profile)),
      owner_(std::move(owner)),
      listed_(std::move(listed)),
      kept_by_caller_(std::move(kept_by_caller)),
      backup_root_(std::move(backup_root)),
      undo_(std::move(undo)),
      events_(&events) {}

std::function<void(const fs::path&)> ProfileNpmRun::teller_of_kept_aside() const {
  // The profile and events pointer are captured by value rather than `this`, so the teller does
  // not depend on where the run object lives.
  return [profile = profile_, events = events_](const fs::path& kept) {
    settling::tell_kept_aside(*events, {settling::kept_aside_record(profile, kept)});
  };
}

Result<ProfileNpmRun> ProfileNpmRun::begin(const fs::path& profile, TakenPluginBackups backups, EventSink& events,
                                           const std::string& owner, const settling::KeptRuns& kept) {
  // Everything after this works on the real path, so comparisons with the plugins' real paths line
  // up.
  const auto real = real_path_of(profile);
  if (!real) return std::unexpected(UpdaterError::io_message("无法解析配置目录 " + text::path_text(profile)));
  // An earlier run's undo that did not finish is finished first: a run
  // beside it would be undone by it later.
  if (auto settled = settle_earlier_npm_runs(*real, events, kept); !settled) return std::unexpected(settled.error());
  std::vector<fs::path> kept_by_caller;
  for (const fs::path& folder : backups.kept_by_caller) {
    // Folders kept by the caller that no longer resolve are dropped from the list.
    if (auto kept_folder = real_path_of(folder)) kept_by_caller.push_back(std::move(*kept_folder));
  }
  // Listed before the undo copy is kept and before npm runs, so the list reflects the profile as
  // it stood.
  std::vector<ListedPlugin> listed = plugins_listed_in(*real);
  auto undo = settling::NpmUndoCopy::keep(*real, owner);
  if (!undo) return std::unexpected(undo.error());
  return ProfileNpmRun(*real, owner, std::move(listed), std::move(kept_by_caller), std::move(backups.root),
                       std::move(*undo), events);
}

AttemptReset ProfileNpmRun::attempt_reset() {
  // Captures `this`: the returned function must not be called after this run object is moved or
  // destroyed.
  return [this](const std::string& failure) -> std::optional<std::string> {
    // The copy is already gone, so the install ends with this text.
    if (!undo_) return "npm 的安装已撤销";
    // Puts the profile back but keeps the copy, so the next attempt starts from the same state.
    if (auto undone = undo_->put_back(npm::ending_of_failure(failure), settling::NpmUndoCopy::AfterPutBack::keep_copy,
                                      teller_of_kept_aside());
        !undone) {
      // With the copy gone, a later undo() returns undo_failure_ instead of trying again.
      undo_.reset();
      // The caller's undo says why, once.
      undo_failure_ = undone.error();
      return std::string();
    }
    // The same copy serves the next attempt, made whole again at the cost
    // of what the put-back moved.
    if (auto renewed = undo_->renew(); !renewed) {
      undo_.reset();
      return "npm 的安装已撤销，无法为再次尝试留存撤销副本: " + format_updater_error(renewed.error());
    }
    // No text: the next attempt goes ahead.
    return std::nullopt;
  };
}

npm::NpmWatch ProfileNpmRun::watch() const {
  if (!undo_) return std::nullopt;
  return undo_->watch();
}

UpdaterError ProfileNpmRun::undone_after(const std::string& reason) {
  // Puts the profile back and reports the reason together with whether that undo finished.
  if (auto undone = undo(); !undone) return UpdaterError::other(reason + "；" + undo_failure_text(undone.error()));
  return UpdaterError::other(reason + "，npm 的安装已撤销");
}

Result<void> ProfileNpmRun::check_landed() const {
  // Only called from keep_taken_plugins after its check that the copy exists.
  const auto journal = undo_->journal();
  if (!journal) return std::unexpected(UpdaterError::other(format_updater_error(journal.error())));
  // Compares the profile now with what the journal says stood before, for the plugins listed at
  // the start.
  if (auto landed = check_landed_packages(profile_, stood_before_in(profile_, *journal), listed_); !landed) {
    return std::unexpected(UpdaterError::other(landed.error()));
  }
  return {};
}

Result<std::vector<TakenPluginReport>> ProfileNpmRun::keep_taken_plugins() {
  if (!undo_) return std::unexpected(UpdaterError::other("npm 的安装已撤销"));
  if (auto landed = check_landed(); !landed) return std::unexpected(landed.error());
  std::vector<TakenPluginReport> reports;
  std::vector<fs::path> made;
  for (const TakenPlugin& taken : plugins_npm_took(listed_)) {
    const ListedPlugin& plugin = *taken.listed;
    // Folders the caller backs up itself are skipped, so no folder is backed up twice.
    if (std::ranges::find(kept_by_caller_, plugin.real) != kept_by_caller_.end()) continue;
    const fs::path files = kept_files_of(plugin, profile(), undo_->path());
    // npm's run took the folder whole: only a copy of every file stands in
    // for it.
    auto backup = folder_tools::backup_with_timestamp(backup_root_, files, plugin.id, folder_tools::CopySkips::Fail);
    if (!backup) {
      // The backups made so far are of folders that the undo puts back.
      for (const fs::path& made_backup : made) {
        std::error_code ec;
        fs::remove_all(made_backup, ec);
      }
      return std::unexpected(
          UpdaterError::other("无法备份 npm 移除或替换的插件 " + plugin.id + ": " + format_updater_error(backup.error())));
    }
    made.push_back(*backup);
    // npm's records of it as they were: the undo copy holds npm's files.
    if (const auto place = npm_profile::npm_place_of(plugin.real); place && place->profile == profile()) {
      npm_profile::save_records_beside(*backup, {.profile = undo_->path(), .name = place->name});
    }
    reports.push_back({plugin.id, taken.change, text::path_text(*backup)});
  }
  return reports;
}

Result<void> ProfileNpmRun::keep() {
  if (!undo_) return std::unexpected(UpdaterError::other("npm 的安装已撤销"));
  // When the copy cannot be dropped, the install is undone and both outcomes are named in one
  // error.
  if (auto dropped = undo_->drop(); !dropped) {
    return std::unexpected(undone_after("无法完成 npm 安装: " + format_updater_error(dropped.error())));
  }
  return {};
}

Result<std::vector<TakenPluginReport>> ProfileNpmRun::finish() {
  if (!undo_) return std::unexpected(UpdaterError::other("npm 的安装已撤销"));
  // Backups are made before the copy is dropped, while the copy still holds the files of folders
  // npm took from node_modules.
  auto taken = keep_taken_plugins();
  // A failed check or backup undoes the whole install.
  if (!taken) return std::unexpected(undone_after(taken.error().payload));
  if (auto kept = keep(); !kept) return std::unexpected(kept.error());
  return taken;
}

Result<void> ProfileNpmRun::undo(npm::NpmEnding ending) {
  // A put-back that already failed during a retry is reported again, with no new attempt.
  if (undo_failure_) return std::unexpected(*undo_failure_);
  if (!undo_) return {};
  return undo_->put_back(ending, settling::NpmUndoCopy::AfterPutBack::remove_copy, teller_of_kept_aside());
}

Result<std::vector<TakenPluginReport>> run_npm_once(const fs::path& profile, TakenPluginBackups backups,
                                                   EventSink& events, const NpmAtProfile& npm) {
  auto run = ProfileNpmRun::begin(profile, std::move(backups), events);
  // When begin fails, npm has not started, so there is nothing to undo.
  if (!run) return std::unexpected(UpdaterError::other("无法为 npm 安装留存撤销副本: " + format_updater_error(run.error())));
  if (auto installed = npm(run->profile(), run->attempt_reset(), run->watch()); !installed) {
    // The undo is told how npm ended, taken from its failure text.
    if (auto undone = run->undo(npm::ending_of_failure(installed.error())); !undone) {
      return std::unexpected(UpdaterError::other(installed.error() + "；" + undo_failure_text(undone.error())));
    }
    return std::unexpected(UpdaterError::other(installed.error()));
  }
  return run->finish();
}

Result<void> settle_earlier_npm_runs(const std::optional<fs::path>& profile, EventSink& events, const settling::KeptRuns& kept) {
  // With no profile, or one that does not resolve, there is nothing to settle.
  if (!profile) return {};
  const auto real = real_path_of(*profile);
  if (!real) return {};
  const settling::Settled settled = settling::settle_profile_undo_copies(*real, kept);
  // What was kept aside is told also where a copy stays and the change is
  // refused.
  settling::tell_kept_aside(events, settled.kept_aside);
  // A copy that stays means the earlier undo is unfinished, so the new change is refused until the
  // folder can be written.
  if (settled.stays) {
    return std::unexpected(UpdaterError::io_message("上次 npm 安装的撤销尚未完成（" + format_updater_error(*settled.stays) +
                                                    "），请确认该目录及其 node_modules 可由当前用户写入后重试"));
  }
  return {};
}

std::string undo_failure_text(const UpdaterError& error) {
  return "撤销未完成，将在下次启动时完成: " + format_updater_error(error);
}

}  // namespace zyq::npm_runs
