// A plugin folder outside an npm profile that keeps its dependencies in its
// own node_modules (its user ran `npm install` in it): what a new version of
// it needs from there that the folder lacks.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "npm/run_npm.h"
#include "npm_runs/npm_install.h"

namespace zyq::updates {

// The dependencies of the package in `new_tree` (each named by a registry's
// range) that node would not find from `folder` at a version the range
// accepts, leaving out those the package in `folder` already lacked the
// same way (a bundled plugin that names what it does not load). Nothing
// when `folder` keeps no node_modules of its own.
std::vector<npm_runs::NpmPackageRequest> dependencies_the_update_adds(const std::filesystem::path& folder,
                                                            const std::filesystem::path& new_tree);

// npm fetches `added` into `scratch` (a private folder of ours, emptied
// before each attempt), each package with what it needs inside its own
// folder, and runs none of their scripts; each package's folder then goes
// into `tree`'s node_modules, in place of one of its name there. Nothing
// else of `tree` changes: what else stands in its node_modules stays, and
// what the package.json names beyond `added` is not fetched. npm reads the
// tree's own .npmrc, as it would in the plugin's folder. The error is
// npm's report, names a package npm fetched that did not land whole
// (npm_runs::check_landed_packages), or says which package could not be
// placed.
npm::NpmResult place_own_dependencies(const std::vector<npm_runs::NpmPackageRequest>& added,
                                      const std::filesystem::path& tree, const std::filesystem::path& scratch,
                                      std::string_view registry, const npm_runs::NpmInstallSettings& npm);

// `npm rebuild` in `folder` of the packages place_own_dependencies put in
// its node_modules and of those each holds: their install scripts run
// where they stand, and their programs are linked.
npm::NpmResult run_own_install_scripts(const std::vector<npm_runs::NpmPackageRequest>& added,
                                       const std::filesystem::path& folder, const npm_runs::NpmInstallSettings& npm);

}  // namespace zyq::updates
