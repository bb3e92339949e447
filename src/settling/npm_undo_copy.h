// What an npm run of ours can be undone with. npm acts on the whole profile:
// a run that fails, runs out of time or is killed may have retired, added
// or replaced any package folder and written any of its files. So before
// npm starts, node_modules and npm's files are kept as they stand in a
// folder of ours at the profile's top (".npm-stage-XXXXXX", the same file
// system), with a journal that names each package folder at every depth by
// identity. The copy costs entries, not bytes: its folders are new, its
// package files second names of the profile's (npm_own_files.h says why
// npm leaves those as they are), npm's own files copies of their own. One
// copy serves every attempt of a run (renew). Putting it back restores only what npm changed
// (npm_undo_put_back.h); a run that ended well drops the journal first,
// then the copy. A copy that has ended is renamed for removal at once and
// removed after the reply (folder_tools/later_removal.h), so the reply never
// waits for its entries to go. The next start, and the next run of ours in the profile,
// put back a copy whose journal a stopped run left, and drop one without a
// journal.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"
#include "npm/npm_run_ending.h"
#include "platform/file_lock.h"
#include "settling/npm_undo_journal.h"
#include "settling/run_heartbeat.h"
#include "settling/settled.h"

namespace zyq::settling {

class NpmUndoCopy {
 public:
  // Keeps node_modules and npm's files of `profile` (a real path) in a new
  // folder there and writes the journal, flushed: from then on npm may
  // run. Held while this lives, so that no start's clean-up takes it for a
  // stopped run's. The caller holds the profile's install lock; `Io` when
  // anything cannot be copied, the profile then as it was. `owner`, when
  // not empty, names a longer operation the run belongs to, which the next
  // start may find finished (KeptRuns).
  static Result<NpmUndoCopy> keep(const std::filesystem::path& profile, const std::string& owner = {});

  NpmUndoCopy(NpmUndoCopy&& other) noexcept;
  NpmUndoCopy& operator=(NpmUndoCopy&&) = delete;
  NpmUndoCopy(const NpmUndoCopy&) = delete;
  NpmUndoCopy& operator=(const NpmUndoCopy&) = delete;
  // Puts the copy back when neither put_back nor drop has ended it.
  ~NpmUndoCopy();

  const std::filesystem::path& profile() const { return profile_; }
  // Where the copy lies: its node_modules holds the packages as they were,
  // and beside it npm's files as they were.
  const std::filesystem::path& path() const { return path_; }

  // What stood in the profile when the copy was made, as its journal says;
  // `Io` when the journal cannot be read (or the copy has ended).
  Result<UndoJournal> journal() const;

  // What the keeper of each npm of the run keeps in the copy
  // (run_heartbeat.h).
  platform::ChildTreeWatch watch() const;

  // Puts node_modules and npm's files back as they were, after npm ended
  // as `ending` says (UndoPlace::ending), then removes the copy, or keeps
  // it for renew. When that cannot be done whole, the copy and its journal
  // stay, for the next start, and the error says so. `on_kept_aside` is
  // told of the folder beside the profile where the put-back kept what it
  // could not show to be npm's (UndoPlace::on_kept_aside).
  enum class AfterPutBack { remove_copy, keep_copy };
  Result<void> put_back(npm::NpmEnding ending = npm::NpmEnding::unknown,
                        AfterPutBack after = AfterPutBack::remove_copy,
                        std::function<void(const std::filesystem::path& kept)> on_kept_aside = {});

  // After put_back(keep_copy), for a further npm run: makes the copy hold
  // the profile as it now stands again, at the cost of what the put-back
  // changed (the package folders it moved in from the copy, each `.bin`,
  // npm's files), and writes its journal anew. When it cannot, the copy is
  // removed (the profile stays as put back) and the error says why.
  Result<void> renew();

  // The run is kept: the journal goes first, then the copy (renamed for
  // removal before this returns, removed after it). `Io` when the
  // journal cannot be removed; the copy then stays, and a later put_back
  // still undoes the run.
  Result<void> drop();

 private:
  NpmUndoCopy(std::filesystem::path profile, std::filesystem::path path, platform::FileLock hold);
  void remove_copy();

  std::filesystem::path profile_;
  std::filesystem::path path_;  // empty once ended
  std::optional<platform::FileLock> hold_;
  // Touched while the run lives, so that the next start knows when a
  // killed run ended.
  std::optional<RunHeartbeat> beat_;
};

// Whether the operation a journal names as its owner recorded itself as
// done in `profile` before it was stopped: its npm runs are then kept.
using KeptRuns = std::function<bool(const std::filesystem::path& profile, std::string_view owner)>;

// With the profile's install lock held (at the start, and before each run
// of ours): puts back what npm changed for every copy in `profile` that
// nobody holds and whose journal a stopped or failed run left (one whose
// owner `kept` says is done is kept instead), then removes the copy. A
// journal and a copy are acted on only where the disk agrees: only this
// user's real files and folders of our own shape; only package folders of
// the copy whose identity the journal names move in; only entries that
// came into being since the copy was made are removed, never node_modules
// itself; one of npm's files is written through a link only while it still
// is that link, and never turned into one. Anything else is logged and the
// copy removed; the profile's own files stay as they are. A copy of a run
// that was killed is put back only while nothing changed in the profile
// after the run ended (later_npm_work): otherwise the profile stays as
// found and the copy is kept aside as ".npm-undo-kept-XXXXXX", which
// nothing of ours acts on; so is the copy of an undo that did not finish
// where the profile changed after it. A copy the disk does not show to be
// our own record (not_our_undo_record) stays as found, with the profile,
// and is logged. Before its first step the start marks the copy
// (kSettlingName), so that a start after one that stopped finishes the
// put-back. What the put-back of a killed run takes out of the profile and
// holds entries made or changed after the run ended is kept in a folder of
// ours beside it (UndoPlace::ended), and so is a package folder made during
// the run that npm's cache does not show to be npm's (UndoPlace::ending).
// What was kept aside is answered whether or not another copy stays, and
// the first copy that stays with `Io` naming it (a step failed, to be tried
// again later, or a running copy of ours holds it).
Settled settle_profile_undo_copies(const std::filesystem::path& profile, const KeptRuns& kept = {});

// Whether `profile` holds such a copy.
bool has_npm_undo_copy(const std::filesystem::path& profile);

}  // namespace zyq::settling
