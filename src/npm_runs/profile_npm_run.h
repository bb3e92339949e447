// The one way every npm run of ours goes (an install, each of a bundle's
// installs, a snapshot's installs, an update's npm step): npm runs in the
// profile itself, at its real path, with the profile's own package.json,
// .npmrc, workspaces and links, exactly as the user's own `npm install`
// there would. Before it starts, node_modules and npm's files are kept as
// an undo copy (npm_undo_copy.h); a failure, a time-out or a kill puts back
// what npm changed, and each further attempt starts from the profile as it
// was. No run starts beside a copy that an earlier run left unsettled.
// After a run that succeeded, what npm took of the plugins the scan listed
// is seen on disk, kept as listed backups and named.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm/run_npm.h"
#include "npm_runs/npm_install.h"
#include "npm_runs/npm_taken_plugins.h"
#include "settling/npm_undo_copy.h"

namespace zyq::npm_runs {

struct TakenPluginBackups {
  // Where the backups go (taken_backup_root).
  std::filesystem::path root;
  // Plugin folders the caller has backed up itself: npm may replace them on
  // purpose, and they are neither kept again nor named.
  std::vector<std::filesystem::path> kept_by_caller;
};

class ProfileNpmRun {
 public:
  // Settles what an earlier run left (settle_earlier_npm_runs, telling
  // `events` what it kept aside), lists the profile's plugins and keeps the
  // undo copy. The caller holds
  // the profile's install lock for as long as this lives. `Io` when the
  // profile cannot be resolved, an earlier run's copy cannot be settled (the
  // error names it and what to do) or the copy made; nothing has changed
  // then. `owner` names the operation the run belongs to (NpmUndoCopy::keep).
  static Result<ProfileNpmRun> begin(const std::filesystem::path& profile, TakenPluginBackups backups, EventSink& events,
                                     const std::string& owner = {}, const settling::KeptRuns& kept = {});

  ProfileNpmRun(ProfileNpmRun&&) noexcept = default;
  ProfileNpmRun& operator=(ProfileNpmRun&&) = delete;
  ProfileNpmRun(const ProfileNpmRun&) = delete;
  ProfileNpmRun& operator=(const ProfileNpmRun&) = delete;
  // Undoes the run when neither keep nor undo ended it.
  ~ProfileNpmRun() = default;

  // The profile's real path, where npm is to run.
  const std::filesystem::path& profile() const { return profile_; }

  // Before npm's next attempt: puts back what the last one changed (as its
  // failure text says npm ended) and makes the undo copy whole again for
  // it, so that the attempt starts from the profile as it was and can be
  // undone as the first. The error text says why it cannot, and then no
  // attempt may follow.
  AttemptReset attempt_reset();

  // What the keeper of each npm of the run keeps for its undo copy
  // (NpmInstallSettings::watch); none once the copy has ended.
  npm::NpmWatch watch() const;

  // npm succeeded: every package it placed must have landed whole
  // (landed_packages.h); then each listed plugin folder that is gone or
  // another folder now is copied whole, from the undo copy, into a listed
  // backup with npm's records of it. Otherwise the error (`Other`) says
  // what failed, no backup stays, and the caller undoes the run.
  Result<std::vector<TakenPluginReport>> keep_taken_plugins();

  // The run stays: the undo copy goes. When it cannot, the run is undone
  // whole and the error says so.
  Result<void> keep();

  // keep_taken_plugins, then keep; the run is undone whole when either
  // fails, and the error says so.
  Result<std::vector<TakenPluginReport>> finish();

  // Puts node_modules and npm's files back as they were, after npm ended as
  // `ending` says (UndoPlace::ending). When that cannot be done whole, the
  // next start finishes it, and the error says so.
  Result<void> undo(npm::NpmEnding ending = npm::NpmEnding::unknown);

 private:
  // Undoes the run after what `reason` says failed, for the reply.
  UpdaterError undone_after(const std::string& reason);
  Result<void> check_landed() const;

  ProfileNpmRun(std::filesystem::path profile, std::string owner, std::vector<ListedPlugin> listed,
                std::vector<std::filesystem::path> kept_by_caller, std::filesystem::path backup_root, settling::NpmUndoCopy undo,
                EventSink& events);
  // Tells the page of the folder where an undo of this run kept what it
  // could not show to be npm's.
  std::function<void(const std::filesystem::path&)> teller_of_kept_aside() const;

  std::filesystem::path profile_;
  std::string owner_;
  std::vector<ListedPlugin> listed_;
  std::vector<std::filesystem::path> kept_by_caller_;  // real paths
  std::filesystem::path backup_root_;
  // Empty only after a new attempt's copy could not be made: the run is
  // then undone, and nothing more may run.
  std::optional<settling::NpmUndoCopy> undo_;
  // Why a put-back between attempts did not finish; the next start, or the
  // next run here, finishes it. The attempt's text leaves it out: undo
  // gives it back, and the caller's reply says it once.
  std::optional<UpdaterError> undo_failure_;
  EventSink* events_;
};

// Before anything of ours changes a profile's packages (a run of ours, an
// uninstall, an update's swap, a restore), with its install lock held:
// settles what an earlier run left (settling::settle_profile_undo_copies, with `kept`),
// since that undo, finished later, would lay the profile of before that run
// over the change. What it kept aside is told to `events` (tell_kept_aside),
// also where another copy stays.
// `Io` "上次 npm 安装的撤销尚未完成（…）…" when it cannot be settled; nothing
// has changed then. Nothing to do for no profile.
Result<void> settle_earlier_npm_runs(const std::optional<std::filesystem::path>& profile, EventSink& events,
                                     const settling::KeptRuns& kept = {});

// The reply's text for a run whose undo did not finish.
std::string undo_failure_text(const UpdaterError& error);

// npm, given the profile's real path to run at, what to call before a
// further attempt (NpmInstallSettings::before_retry) and what the keeper of
// each npm keeps for the run (NpmInstallSettings::watch).
using NpmAtProfile = std::function<npm::NpmResult(const std::filesystem::path& profile, const AttemptReset& before_retry,
                                                  const npm::NpmWatch& watch)>;

// The whole way for a caller that runs npm once: begins the run, runs `npm`,
// undoes the run when npm fails and finishes it when npm succeeded. The
// errors are `Other`: "无法为 npm 安装留存撤销副本: …", npm's own text (with
// undo_failure_text after "；" when the undo did not finish), or finish's.
Result<std::vector<TakenPluginReport>> run_npm_once(const std::filesystem::path& profile, TakenPluginBackups backups,
                                                   EventSink& events, const NpmAtProfile& npm);

}  // namespace zyq::npm_runs
