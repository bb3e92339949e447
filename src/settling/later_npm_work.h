// Whether someone worked in a profile after a run of ours there was killed
// (run_heartbeat.h): the run's undo copy may then only be kept aside, never
// put back over that work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settling/npm_undo_journal.h"

namespace zyq::settling {

// The mark a start writes into an undo copy before it takes its first step
// putting the run back: what those steps left is its own, never later work.
inline constexpr std::string_view kSettlingName = "settling";
// The same mark not yet given, made with the copy: giving it is a rename,
// which needs no new entry on a disk that is full.
inline constexpr std::string_view kSettlingPendingName = "settling-pending";

// What in `profile` changed after the run that left `copy` (with `journal`)
// could have acted there. npm's files by their bytes where the keeper of
// npm's tree kept them as npm left them: a touch, a change of mode or the
// same bytes saved again are no change; else (no such record) one whose
// status changed later. A package entry of node_modules that the journal
// does not name and that came into being later (born, or without birth
// times, changed). What a start's settling put back (the copy holds its
// mark) is its own: npm's files as they were before the run, package
// entries the journal names. Nothing when all is as the run could have
// left it, and for a copy without the run's beat: its journal was written
// by an earlier version, which kept none, and nothing tells when that run
// ended.
std::optional<std::string> later_npm_work(const std::filesystem::path& profile, const std::filesystem::path& copy,
                                          const UndoJournal& journal);

}  // namespace zyq::settling
