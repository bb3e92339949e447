// A copy of a tree that costs entries, not bytes: for a tree whose files
// are replaced whole rather than written in place (a node_modules, where
// npm retires a package folder and extracts another), a second name for
// each file keeps its content as it is now for as long as nobody writes
// into that very file. Folders are made anew and links re-made, so moving,
// adding or removing entries on either side leaves the other as it is.
#pragma once

#include <filesystem>
#include <vector>

#include "model/updater_error.h"

namespace zyq::folder_tools {

// Makes `destination` (which must not exist; its parent must) hold what the
// entry `source` holds: a folder's tree, a file or a symbolic link (never
// followed). Each regular file is a hard link to the source's; where the
// file system refuses one, a shared-block clone, else a copy of its bytes.
// The files named in `real_copies` (paths relative to `source`) are always
// copies of their own, for files that their owner writes in place. Folders
// keep their permission bits; FIFOs, sockets and devices are left out.
// Large trees are worked on by several threads. `Io` naming the first entry
// that could not be copied; what was made then stays, for the caller to
// remove.
Result<void> link_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::vector<std::filesystem::path>& real_copies = {});

// Removes the entry at `path` and, for a folder, everything below it,
// never following a link; several threads share a large tree. Folders an
// install script made read-only are opened first where that is what stops
// the removal (files are left as they are: they may share their data with
// another tree). Nothing when there is nothing there; else `Io` naming what
// stays.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace zyq::folder_tools
