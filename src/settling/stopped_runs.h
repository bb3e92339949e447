// The start's settling of what a stopped run of the program left among the
// user's files, in every place a command of ours may write.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "npm_profile/record_sources.h"
#include "settling/npm_undo_copy.h"
#include "settling/settled.h"

namespace zyq::settling {

// The prefix of an update run's private download folder in the temporary
// folder.
inline constexpr std::string_view kUpdateDownloadPrefix = "zyq_update_";

// The prefix of the folder at the top of a plugin directory where an
// offline apply builds the new trees of plugin folders (a name of our own
// work, never a plugin's).
inline constexpr std::string_view kUnpackTreesPrefix = ".partial-apply-";

// Removes every folder of `folder` whose name starts with `prefix` and that
// no running copy of the program holds (platform::FileLock::hold_folder):
// its maker is gone and nothing will finish it. Links are never followed.
void remove_abandoned_folders(const std::filesystem::path& folder, std::string_view prefix);

// The same for every folder whose name `abandoned` names.
void remove_abandoned_folders(const std::filesystem::path& folder, bool (*abandoned)(std::string_view name));

// What the operations that own npm runs say at the start, each in its own
// records of a profile.
struct RunOwners {
  // Whether an operation recorded itself done: its npm runs are kept.
  KeptRuns kept;
  // Puts back the runs that an operation's own journal in `profile` shows
  // unfinished, with the profile's install lock free; one text per step.
  std::function<std::vector<std::string>(const std::filesystem::path& profile)> finish_journals;
};

// For each of `places` (plugin directories and profiles): interrupted
// replaces of the folder itself and of every folder in a folder where the
// scan's walk reads plugin folders (its top level, node_modules and its
// scopes, plugin-sources, a group of plugins, a profile's such folders) are
// finished or removed, and an update stopped before its install scripts
// had run gets the old folder back where its record says so (what stood at
// the folder's name and held more than the update made is kept aside); in
// the folder and in every profile whose node_modules the walk reads (at its
// real path, a folder reached through a link too), the undo copy of a
// stopped npm run is put back or, where its owner is done, dropped
// (settle_profile_undo_copies), npm's records of a package whose folder
// changed are made to follow it, temporary files of npm's files, of our own
// records and of program links go, and then the runs an operation's own
// journal shows unfinished are put back (`owners`); unfinished backups in
// its backup folder and lock files that earlier versions left beside
// plugins go, and so do the folders of new trees a stopped offline apply
// left at its top. Then the update downloads in the temporary folder and the
// private folders of npm's registry logins that no running copy holds. Work that a running copy holds is left alone.
// Journals of npm's records are checked against `sources`
// (settle_records_journal). What was kept aside (the undo copies whose
// profile was worked in after their run was killed, what a put-back could
// not show its run had made) is for the user to be told; what stays is
// logged.
Settled settle_stopped_runs(const std::vector<std::filesystem::path>& places, const npm_profile::RecordSources& sources,
                            const RunOwners& owners = {});

}  // namespace zyq::settling
