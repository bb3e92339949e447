// A change of a plugin folder in an npm profile is two steps: the folder
// (swapped, restored or removed whole) and npm's records of it. Before the
// folder step, a journal beside the folder says what the records must
// become once the folder has changed; the records step, whether the run
// itself gets to it or the next start does after a kill, reads the journal,
// tells from the folder whether it changed, and makes the records follow.
// Every function here expects the caller to hold the profile's install lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"
#include "npm_profile/npm_records.h"
#include "npm_profile/put_back_records.h"
#include "platform/file_identity.h"

namespace zyq::npm_profile {

// put_back: an offline pack wrote into the folder; its records follow what
// the folder holds afterwards (put_back_records.h).
enum class FolderChange { update, restore, uninstall, put_back };

struct RecordsJournal {
  FolderChange change = FolderChange::update;
  // The folder before its step; none when it did not exist. A folder step
  // always puts a new folder in place (or none), so another identity, or
  // none, means the step happened.
  std::optional<platform::FileIdentity> before;
  // update: what the new folder holds.
  InstalledArchive installed;
  // restore: the backup whose saved records come back with it.
  std::filesystem::path backup;
};

// ".NAME.npm-journal.json" beside the folder NAME (inventory's list of
// our own names holds its shape).
std::filesystem::path records_journal_file_of(const std::filesystem::path& plugin_folder);

// The journal for a change of `plugin_folder`, with its identity now as
// `before`.
RecordsJournal journal_for(FolderChange change, const std::filesystem::path& plugin_folder);

// Writes the journal beside the folder, replacing any; `Io` when that fails.
Result<void> write_records_journal(const std::filesystem::path& plugin_folder, const RecordsJournal& journal);

// write_records_journal before a folder step. A journal that cannot be
// written is logged as an error and is the step's error: without it no one
// could make the records follow a folder changed by a run that is stopped,
// so the folder must not change.
Result<void> begin_records_journal(const std::filesystem::path& plugin_folder, const RecordsJournal& journal);

// Saves the package's records beside the backup (save_npm_records), holding
// the backup folder meanwhile so the start-up clean-up leaves the saving
// alone; a failure is logged.
void save_records_beside(const std::filesystem::path& backup, const NpmPlace& place);

// The records step: when the folder is no longer the one `journal` saw
// before, npm's records of it are made what the journal says (a restore's
// as put_restored_records makes them against `sources`, a put-back's as
// record_put_back decides); then the journal beside the folder goes. When a
// file of npm's cannot be written (logged as an error) that is the error
// (`Io`), and the journal stays, so that the next start finishes the
// records. An update, restore or uninstall in a profile where a file of
// npm's is too large for us to read (oversized_npm_file) changes none of
// them, and that is the error (`Json`); the journal stays as well.
Result<void> apply_records_journal(const std::filesystem::path& plugin_folder, const RecordsJournal& journal,
                                   const RecordSources& sources);

// What a folder step is given: the call that writes its journal, made right
// before the step first changes the folder. When it fails, the step returns
// its error and leaves the folder as it is.
using BeginJournal = std::function<Result<void>()>;
using FolderStep = std::function<Result<void>(const BeginJournal& begin)>;

struct FolderChangeOutcome {
  // The folder step's own result.
  Result<void> folder;
  // The records step's: an error when npm's files could not all be
  // written, the journal then kept for the next start.
  Result<void> records;
  // A put-back's package when the records step left it out of npm's files.
  std::optional<LeftOutPackage> left_out;
};

// A folder step of `plugin_folder` with its records step. In a profile
// whose packages npm manages, a journal an earlier run left is settled
// first (against `sources`); `journal` (none: the records stay as they are)
// is written when the step calls `begin`, and once it has, the records
// follow the folder after the step, whatever its result. Elsewhere the step
// runs alone.
FolderChangeOutcome change_folder_with_records(const std::filesystem::path& plugin_folder,
                                               std::optional<RecordsJournal> journal, const RecordSources& sources,
                                               const FolderStep& step);

// The put-back packages npm's files left out, recorded again (each under
// its journal, as change_folder_with_records records a folder step's) for
// as long as a round names one more: a package that needs another put back
// after it, in the same profile, is left out until that one is named.
struct PutBackRetry {
  std::vector<LeftOutPackage> left_out;  // still, with their latest reasons
  Result<void> records;                  // the first records not written
};
PutBackRetry record_put_backs_again(std::vector<LeftOutPackage> left_out, const RecordSources& sources);

// The error of an operation whose folder step is done, as `done` says,
// while its records step failed with `cause`: a write that failed is
// finished at the next start, but a file of npm's too large to read
// (`Json`) leaves npm's records as they were, and the reply says that npm's
// next install in the profile does not keep the change.
UpdaterError records_not_written(std::string_view done, const UpdaterError& cause);

// apply_records_journal with the journal beside `plugin_folder`, when there
// is one. Only our own run writes it, but anyone who can write beside the
// folder can plant one, so it is acted on only when what it says holds: it
// is this user's regular file beside the folder of a package (never a bare
// scope); its folder is no longer the one it saw before; an update's folder
// holds the version it names, from a tarball of `sources` or of the
// profile's registries with a well-formed integrity; a restore's backup
// lies directly in the profile's backup folder or one of `sources`; an
// uninstall's folder is gone; a put-back's folder holds the package at a
// version npm's files can hold (put_back_version). Any other journal goes
// with a warning and npm's files stay as they are.
void settle_records_journal(const std::filesystem::path& plugin_folder, const RecordSources& sources);

// settle_records_journal for every journal in `folder` (a node_modules
// folder or a scope in it).
void settle_records_journals_in(const std::filesystem::path& folder, const RecordSources& sources);

}  // namespace zyq::npm_profile
