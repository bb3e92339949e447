// The update of a plugin whose folder is no package of an npm profile but a
// project of its own: a package.json, and the node_modules its user's `npm
// install` made there. npm alone decides what the new version's files need:
// it installs them, without running a script, in the new tree beside the
// folder (whose node_modules is the old one's, linked), adding, replacing
// or removing what it decides to, as the user's own `npm install` there
// would (aliases, tarball and git specs, peers, optional dependencies, a
// folder that never had node_modules). The tree then takes the folder's
// place with the old folder kept beside it, the install scripts run where
// they stand, and the kept folder goes; a failing script brings it back.
#pragma once

#include <filesystem>
#include <optional>

#include "folder_tools/copy_tree.h"
#include "model/event_sink.h"
#include "model/updater_error.h"
#include "updates/verified_update.h"

namespace zyq::updates {

// Whether npm installs the new version (the files in `new_tree`) of the
// plugin in `folder`, which is outside any profile: where the folder keeps
// a node_modules of its own, and where the new version names a dependency,
// an optional dependency or a peer, or has install scripts of its own or of
// what it bundles. A folder without a package.json in its new version is
// no project of npm's.
bool npm_installs_plugin_folder(const std::filesystem::path& folder, const std::filesystem::path& new_tree);

// npm installs the new version in the tree of `staged` (built with the old
// node_modules linked), and the tree takes the folder's place. Before the
// swap, every failure leaves the folder as it was: npm's ("新版本新增的依赖
// NAME 未能安装，更新已撤销: …" where npm names the package it could not
// get, else "新版本的依赖未能安装，更新已撤销: …"), and a package npm placed
// that did not land whole or names another package. After the swap, the
// install scripts of what npm placed run first, then the plugin's own with
// those of what it bundles; a failing one brings the old folder back and
// the reply names what was added, or the plugin.
Result<void> update_plugin_folder(const VerifiedUpdate& update, std::optional<folder_tools::StagedReplace>& staged,
                                  EventSink& events);

}  // namespace zyq::updates
