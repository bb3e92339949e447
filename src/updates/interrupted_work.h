// Finishing or removing what a killed run of the program left among the
// user's files, at the next start.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "npm_profile/record_sources.h"
#include "npm_runs/kept_undo_copies.h"
#include "npm_runs/npm_undo_copy.h"

namespace zyq::updates {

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

// For each of `folders` (plugin directories and profiles): interrupted
// replaces of the folder itself and of every folder in a folder where the
// scan's walk reads plugin folders (its top level, node_modules and its
// scopes, plugin-sources, a group of plugins, a profile's such folders) are
// finished or removed, and an update stopped before its install scripts
// had run gets the old folder back where its record says so (what stood at
// the folder's name and held more than the update made is kept aside); in the folder and in every profile whose
// node_modules the walk reads (at its real path, a folder reached through a
// link too), the undo copy of a stopped npm run is put back or, where its
// owner `kept` is done, dropped (npm_runs::settle_npm_undo_copies), npm's records of a
// package whose folder changed are made to follow it, and temporary files
// of npm's files, of our own records and of program links go; unfinished backups in its
// backup folder and lock files that earlier versions left beside plugins
// go, and so do the folders of new trees a stopped offline apply left at
// its top. Then the update downloads in the temporary folder and the private
// folders of npm's registry logins that no running copy holds. Work that a
// running copy holds is left alone. Journals of npm's records are checked
// against `sources` (settle_records_journal). What was kept aside: the undo
// copies whose profile was worked in after their run was killed, and the
// plugin folders that held more than a stopped update made: the user is to
// be told.
std::vector<npm_runs::KeptUndoCopy> clean_up_interrupted_work(const std::vector<std::filesystem::path>& folders, const npm_profile::RecordSources& sources,
                               const npm_runs::KeptRuns& kept = {});

}  // namespace zyq::updates
