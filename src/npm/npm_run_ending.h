// What npm leaves of how one of its runs in a profile ended, as an undo of
// that run can rely on (found with npm 11):
// - npm retires a package folder it replaces or removes by renaming it to
//   a hidden name beside its place (".NAME-" and eight characters of a
//   digest of the path), extracts the new folders, runs the install
//   scripts, and only then deletes what it retired, with no way back after.
//   A run cut off while it deletes leaves a part of a retired folder.
// - Until it deletes what it retired, an error of its own (a script that
//   exits 1, a package the registry lacks) makes npm roll its work back: it
//   removes the folders it made for new packages and moves every retired
//   folder back. npm then prints, as the last line of its error output, the
//   line naming its complete log (kNpmOwnEndLine). After that, whatever was
//   added to node_modules and still stands is not npm's. The rollback goes
//   on past a folder it cannot remove, and says so only in npm's debug log
//   (kNpmCleanupWarning), which that line names; the log ends with
//   "verbose exit" and npm's exit code.
// - A kill (SIGKILL: a time limit, the program killed) stops npm at once,
//   with no rollback and no such line; nor does SIGTERM print it. Then the
//   folders npm made cannot be told from others made meanwhile.
// - An error after that (deleting what it retired, writing package.json
//   or its locks) is past the rollback: npm prints the same end line and
//   leaves all it laid out; its debug log names the step it stopped in
//   among its unfinished timers (kNpmStepsPastRollback).
// - npm writes package.json, its lock and last its hidden lock
//   (node_modules/.package-lock.json) only once its work in node_modules
//   is done; the hidden lock then lists under "packages" exactly the places
//   in node_modules that npm laid out ("node_modules/a",
//   "node_modules/a/node_modules/b").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zyq::npm {

// The line npm's own end after an error prints, whatever its log level
// short of silent.
inline constexpr std::string_view kNpmOwnEndLine = "A complete log of this run can be found in";

// What npm's debug log holds where its rollback could not remove a folder.
inline constexpr std::string_view kNpmCleanupWarning = "warn cleanup Failed to remove";
// What it holds once npm has ended on its own.
inline constexpr std::string_view kNpmExitLine = "verbose exit ";
// What it holds where npm stopped in a step it never rolls back: it failed
// deleting what it retired, or writing package.json and its locks once its
// work in node_modules was done (a read-only or immutable package.json, a
// disk that fills then). npm still ends with its usual end line, but all it
// laid out stays.
inline constexpr std::array<std::string_view, 2> kNpmStepsPastRollback = {
    "silly unfinished npm timer reify:trash ", "silly unfinished npm timer reify:save "};
// The largest debug log we read: npm logs every step of a run.
inline constexpr std::uint64_t kNpmLogLimit = 64ull * 1024 * 1024;

// How an npm run ended, as far as the undo of it needs to know.
enum class NpmEnding {
  // Not known (npm failed past its rollback, or was ended by our time
  // limit): npm may have left any of its work, and someone else may have
  // added to node_modules meanwhile.
  unknown,
  // npm ended on an error of its own and rolled its work back.
  rolled_back,
  // The program was killed while npm ran, and the next start settles the
  // run: npm may have left any of its work, and someone else may have
  // added to node_modules meanwhile.
  killed,
};

// How the npm run whose failure text (its error output kept by
// npm_exit_failure_text) is `failure` ended: rolled back only where the
// text names npm's debug log and that log shows npm's own end, stopped in a
// step it rolls back, with nothing its rollback left. The end line alone
// says nothing of a rollback.
NpmEnding ending_of_failure(std::string_view failure);

// The places in node_modules that the hidden lock's text lists; none when
// it is no lock npm wrote.
std::optional<std::set<std::string>> places_npm_laid_out(std::string_view hidden_lock);

}  // namespace zyq::npm
