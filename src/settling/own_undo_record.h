// Whether an undo copy and its journal (npm_undo_copy.h) are a record that
// a run of ours wrote, as the disk shows it. A copy is acted on only where
// they are: a folder of our own name alone, a journal that names no
// packages or only some of npm's files, or a copy whose folders lead
// elsewhere through a link, would otherwise make the start remove or
// replace what the user has. Journals an earlier version wrote (without
// the run's beginning, the beat or the hidden lock) are ours where the
// disk agrees with them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settling/npm_undo_journal.h"

namespace zyq::settling {

// Why `copy` in `profile` with `journal` is not such a record: a file of
// npm's at the profile's top the journal does not name, a folder of the
// copy that is a link, a beginning other than the copy's own birth, a beat
// dated ahead of now, or a package entry (or node_modules) standing in the
// profile since before the run began that the journal does not name.
// Nothing when the disk agrees.
std::optional<std::string> not_our_undo_record(const std::filesystem::path& profile, const std::filesystem::path& copy,
                                               const UndoJournal& journal);

}  // namespace zyq::settling
