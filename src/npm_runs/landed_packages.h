// Whether what an npm run placed landed whole. npm counts a tar entry it
// could not write as a warning (a full disk leaves empty files behind), and
// a package whose package.json names another package is listed by the scan
// as that one, in the real plugin's place. So after a run npm calls a
// success, every package entry that is new, or another folder than before
// the run, must hold a package.json that reads, naming the package npm
// placed there: the folder's name, or for an alias the name npm's lock
// records.
#pragma once

#include <filesystem>
#include <functional>

#include "npm/run_npm.h"
#include "npm_runs/npm_package_tree.h"
#include "npm_runs/npm_undo_journal.h"

namespace zyq::npm_runs {

// Whether `entry` stood in its place before the run, as the same folder.
using StoodBefore = std::function<bool(const PackageEntry& entry)>;

// The entries of `root` that `journal` names and that still are the
// folders it names.
StoodBefore stood_before_in(const std::filesystem::path& root, const UndoJournal& journal);

// Fails naming the first package entry of `root`'s node_modules, at any
// depth, that did not stand before and that holds no package.json npm can
// read ("npm 安装的包 {name} 不完整，无法读取其 package.json: {folder}") or
// one naming another package (check_package_name). A link npm made for a
// linked or workspace package leads to the user's own folder, not to what
// npm extracted, and is left out.
npm::NpmResult check_landed_packages(const std::filesystem::path& root, const StoodBefore& stood_before);

}  // namespace zyq::npm_runs
