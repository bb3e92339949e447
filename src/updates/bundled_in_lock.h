// The packages a plugin's new version carries in its archive (the ones its
// package.json bundles) are part of the verified files. npm installs a
// project's own bundled packages like any other dependency: where its lock
// does not record them as they stand, it fetches a package of that name
// from the registry in their place, or fails where the registry has none.
// So before npm works on the new tree of a plugin's own folder, the tree's
// lock records what the archive carries as part of the bundle, at the
// versions its files give: npm then keeps it as it stands.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "model/updater_error.h"

namespace zyq::updates {

// The names the package.json in `folder` bundles: its bundleDependencies
// (either spelling npm reads), or all its dependencies for true.
std::set<std::string> bundled_names(const std::filesystem::path& folder);

// Records in the lock of `tree` (npm-shrinkwrap.json where it is there,
// else package-lock.json; nothing without either, where npm goes by what
// stands in node_modules) each package entry at or below
// node_modules/NAME for each bundled NAME that stands there: its version,
// its dependency groups and that it is in the bundle, in place of what the
// lock held at those places. `Io` when the lock cannot be read or written.
Result<void> record_bundled_in_lock(const std::filesystem::path& tree);

}  // namespace zyq::updates
