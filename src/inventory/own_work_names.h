// The names our own work gives to entries beside plugin folders. A replace
// stages the new tree as ".NAME.replace-XXXXXX" and, where the file system
// cannot swap two folders in one step, moves the old one aside as
// ".NAME.replace-XXXXXX.old" for a moment. Both hold plugin content with the
// plugin's id: the scan never lists them, and the start-up clean-up finishes
// or removes what an interrupted run left of them. A change of a package
// folder in an npm profile keeps ".NAME.npm-journal.json" beside it until
// npm's records follow the folder; the start acts on what it says. An
// update whose new version needs npm runs npm on a copy of the profile,
// ".npm-stage-XXXXXX" at the profile's top, and swaps its node_modules in
// when npm has succeeded; the start finishes or removes what a stopped run
// left of it, or, where the profile was worked in after that run, keeps it
// aside as ".npm-undo-kept-XXXXXX" for the user; what its settling would
// have taken out of the profile but cannot show the run made (someone wrote
// into it after the run ended, or made it while the run went on) it keeps
// in ".npm-kept-aside-XXXXXX" beside the profile. An update that runs
// install scripts in the new folder keeps the old one beside it as
// ".NAME.update-old" until they have run, with its record
// ".NAME.update-old.json" written before anything changed; the start puts
// back a folder that a stopped update left so where the record and the disk
// agree, and keeps whatever stood at the folder's name and holds more than
// the update made as ".NAME.update-kept-XXXXXX" for the user. An undo copy or
// a kept old folder that a run no longer needs is renamed
// ".updater-removing-XXXXXX" and removed after the reply; such a folder is
// only ever removed, and the start finishes what a closed program left of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::inventory {

// The backup root: this folder inside the plugin folder (and inside a
// profile) holds the copies of plugins taken before updates.
inline constexpr std::string_view kBackupFolderName = ".updater_backups";

// Backups are written under a name starting with this and renamed into
// place when complete; the listing never shows such a folder.
inline constexpr std::string_view kPartialBackupPrefix = ".partial-";

inline constexpr std::string_view kReplaceInfix = ".replace-";
inline constexpr std::string_view kMovedAsideSuffix = ".old";
inline constexpr std::string_view kRecordsJournalSuffix = ".npm-journal.json";
inline constexpr std::string_view kNpmStagePrefix = ".npm-stage-";
inline constexpr std::string_view kKeptOldSuffix = ".update-old";
inline constexpr std::string_view kKeptOldRecordSuffix = ".update-old.json";
inline constexpr std::string_view kKeptAsideInfix = ".update-kept-";
// An undo copy the start could not put back, since the profile had been
// worked in after its run was killed: kept for the user, never acted on.
inline constexpr std::string_view kKeptUndoPrefix = ".npm-undo-kept-";
// Entries the settling of a stopped or failed npm run took out of a profile
// without being able to show the run made them: kept for the user, never
// acted on.
inline constexpr std::string_view kKeptAsidePrefix = ".npm-kept-aside-";

// Whether `entry` is ".npm-stage-" and six letters or digits: a copy of a
// profile that an update runs npm on.
bool is_npm_stage_name(std::string_view entry);

// Whether `entry` is ".npm-undo-kept-" and six letters or digits.
bool is_kept_undo_name(std::string_view entry);

// Whether `entry` is ".npm-kept-aside-" and six letters or digits.
bool is_npm_kept_aside_name(std::string_view entry);

// A folder of ours on its way out: nothing settles, restores or lists it,
// and whoever finds it with nobody holding it removes it.
inline constexpr std::string_view kRemovalPrefix = ".updater-removing-";

// Whether `entry` is ".updater-removing-" and six letters or digits.
bool is_removal_name(std::string_view entry);

// The name an undo copy ".npm-stage-XXXXXX" is kept aside under.
std::string kept_undo_name(std::string_view stage_name);

// ".NAME.replace-": what every staged copy of the folder NAME starts with.
std::string replace_prefix(std::string_view folder_name);

// The longest name a replace of the folder NAME makes beside it: its
// staged copy, moved aside.
std::string longest_replace_name(std::string_view folder_name);

// The folder NAME whose replace left `entry` (a staged copy or an old
// folder moved aside), or none when `entry` is not such a name.
std::optional<std::string> replaced_folder_of(std::string_view entry);

// ".NAME.update-old", where an update keeps the old folder NAME.
std::string kept_old_name(std::string_view folder_name);

// The folder NAME whose old version `entry` keeps, or none when it is no
// such name.
std::optional<std::string> kept_old_folder_of(std::string_view entry);

// ".NAME.update-old.json", the record of the old folder an update keeps
// beside the folder NAME.
std::string kept_old_record_name(std::string_view folder_name);

// The folder NAME whose kept old folder `entry` records, or none when it
// is no such record's name.
std::optional<std::string> kept_old_record_folder_of(std::string_view entry);

// ".NAME.update-kept-": what a folder that stood at the name NAME, kept
// aside by the put-back of an update's old folder, is named after, with six
// letters or digits.
std::string kept_aside_prefix(std::string_view folder_name);

// Whether `entry` is such a kept-aside folder's name.
bool is_kept_aside_name(std::string_view entry);

// ".NAME.npm-journal.json", the journal of the folder NAME.
std::string records_journal_name(std::string_view folder_name);

// The folder NAME whose journal `entry` is, or none when it is no
// journal's name.
std::optional<std::string> journaled_folder_of(std::string_view entry);

// Whether `entry` (one path component) is a name of our own work that must
// never be taken for a plugin nor come from outside: the backup root, an
// unfinished backup, a replace's leftover, a records journal, a copy of a
// profile that npm runs on or one kept aside, the entries a settling kept
// aside, an old folder an update keeps, its record or what its put-back
// kept aside, a folder on its way out, or an empty
// lock file that earlier versions kept beside plugin folders
// (".NAME.updater-claim", ".NAME.replace.lock") and in profiles
// (".updater-install.lock"). Listed as a plugin, a backup would let an
// update, an uninstall or a switch act on a copy; planted from outside, a
// journal or backup would steer what we later restore or remove. Only the
// exact shapes we make count: plugins ship dot-files of their own that
// merely resemble them (".eslintrc.replace-me").
bool is_own_work_name(std::string_view entry);

// Whether `entry` is one of those lock files of earlier versions.
bool is_old_lock_file_name(std::string_view entry);

}  // namespace zyq::inventory
