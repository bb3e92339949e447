// Whether what an npm run placed landed whole, and is what it says. npm
// counts a tar entry it could not write as a warning (a full disk leaves
// empty files behind), and the scan lists a package as the plugin its
// package.json names, in the real plugin's place. So after a run npm calls
// a success, every package entry that is new, or another folder than before
// the run, must hold a package.json that reads. It must name the package
// npm placed there (the folder's name, or the one npm's lock records for
// it); and where its name differs from its folder (an alias, a tarball or
// git address, a registry record of another name), it must not name an
// installed plugin anywhere but at that plugin's own place, whatever the
// lock records.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "npm/run_npm.h"
#include "npm_runs/npm_taken_plugins.h"
#include "settling/npm_package_tree.h"
#include "settling/npm_undo_journal.h"

namespace zyq::npm_runs {

// Whether `entry` stood in its place before the run, as the same folder.
using StoodBefore = std::function<bool(const settling::PackageEntry& entry)>;

// The entries of `root` that `journal` names and that still are the
// folders it names.
StoodBefore stood_before_in(const std::filesystem::path& root, const settling::UndoJournal& journal);

// Fails naming the first package entry of `root`'s node_modules, at any
// depth, that did not stand before and that holds no package.json the
// package reader reads ("npm 安装的包 {name} 不完整，无法读取其 package.json:
// {folder}"), one naming another package than npm placed there, or one
// whose name differs from its folder and names a plugin of `installed`
// elsewhere ("npm 安装的包名称不符: 期望 {placed}，实际 {named}"). A link
// npm made is read where it leads inside `root` (a `file:` dependency, a
// workspace), and may name its package as its folder says, but not as an
// installed plugin elsewhere; one leading out of `root` goes to the user's
// own folder, not to what npm extracted, and is left out.
npm::NpmResult check_landed_packages(const std::filesystem::path& root, const StoodBefore& stood_before,
                                     std::span<const ListedPlugin> installed = {});

}  // namespace zyq::npm_runs
