// Putting back what an npm run changed, from an undo copy and its journal
// (npm_undo_journal.h): package folders npm removed or replaced come back
// (a folder npm retired only when whole, else the copy's), those it added
// go, the `.bin` links and npm's files are restored. A folder that someone
// else made meanwhile stays, or after a kill is kept beside the profile
// (UndoPlace::ending). A
// package folder npm did not touch (the same identity as before) stays as
// it is, with whatever the running agent or the program wrote into it
// meanwhile. Safe to run again after a stop: what is already back is seen
// by identity.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "model/updater_error.h"
#include "npm/npm_run_ending.h"
#include "settling/npm_undo_journal.h"

namespace zyq::settling {

// The folder of the copy where the put-back moves what npm left, to go with
// the copy. Made with the copy, so that on a disk that stays full taking
// npm's work out of the profile needs no new entry: only renames.
inline constexpr std::string_view kNpmTreeName = "npm-tree";

// Why a put-back stopped: the copy does not hold what the journal names
// (it can undo nothing more), or a step failed that a later try may finish.
enum class PutBackStop { mismatch, io };
struct PutBackError {
  PutBackStop stop;
  UpdaterError error;
};
using PutBack = std::expected<void, PutBackError>;

struct UndoPlace {
  std::filesystem::path profile;  // a real path
  std::filesystem::path copy;     // the undo copy's folder
  // When the run began (the copy's creation): only what came into being
  // since then can be npm's, so only that is ever removed. Nothing when
  // unknown, and then nothing is removed.
  std::optional<std::chrono::system_clock::time_point> began;
  // How npm ended, where the caller saw it end. Of the package folders that
  // came into being since the run began, one made before npm wrote its
  // hidden lock anew is npm's, and removed, only where that lock lists it;
  // of the others, after npm rolled its work back none is npm's (unless a
  // folder npm retired still stands: then it did not). Otherwise (a kill,
  // our time limit, a failure past npm's rollback), where nothing on the
  // disk tells npm's folder from one someone else made meanwhile, one is
  // npm's only where npm's cache shows its content to be
  // (npm_cached_packages.h); any other is kept beside the profile as below,
  // never removed.
  npm::NpmEnding ending = npm::NpmEnding::unknown;
  // The latest moment a killed run may have acted (run_may_act_until), as
  // the start knows it; nothing in the running program. What the put-back
  // would take out of the profile and holds an entry made or changed after
  // it (data a plugin saved after the kill) is not the run's alone: it is
  // moved into a folder of ours beside the profile (kKeptAsidePrefix) and
  // kept there, never removed.
  std::optional<std::chrono::system_clock::time_point> ended;
  // Told of that folder once it is made.
  std::function<void(const std::filesystem::path& kept)> on_kept_aside;
};

// Puts back what the journal says npm may have changed, going on past a
// step that fails; the error is the first one, `io` when any step may
// succeed later.
PutBack put_back_npm_changes(const UndoPlace& place, const UndoJournal& journal);

}  // namespace zyq::settling
