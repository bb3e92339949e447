// An install in two steps, for an update whose new files must be known to
// be the verified ones before any script of them runs: npm first places
// what the folder's files name without running a script, then, once the
// caller has checked what landed (and moved it where it belongs), `npm
// rebuild` runs the install scripts of the package folders named, where
// they stand.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "npm/run_npm.h"
#include "npm_runs/npm_install.h"
#include "settling/npm_package_tree.h"

namespace zyq::npm_runs {

// `npm install --ignore-scripts` in `root` of what its own files name and of
// `named` besides, with install_npm_packages_with's checks, retries and
// last try on the public registry. `peers` says whether npm leaves peers
// out (a profile's run) or installs them as the folder's npm configuration
// says (a plugin's own folder, as the user's `npm install` there would).
npm::NpmResult place_without_scripts(const std::vector<NpmPackageRequest>& named, const std::filesystem::path& root,
                                     std::string_view registry, const NpmInstallSettings& settings,
                                     npm::InstallPeers peers = npm::InstallPeers::left_out);

// `npm rebuild` of `folders` (absolute paths of package folders in the tree
// of `root`): their install scripts run where they stand and their programs
// are linked; nothing is fetched. Nothing runs for no folders.
npm::NpmResult run_install_scripts_of(const std::vector<std::filesystem::path>& folders,
                                      const std::filesystem::path& root, const NpmInstallSettings& settings);

// The package entries that `after` lists and `before` did not, or listed as
// another folder: what npm placed between the two listings
// (package_entries_in of one root), by their paths below it.
std::vector<settling::PackagePath> placed_between(const std::vector<settling::PackageEntry>& before, const std::vector<settling::PackageEntry>& after);

}  // namespace zyq::npm_runs
