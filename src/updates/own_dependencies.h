// A plugin folder outside an npm profile that keeps its dependencies in its
// own node_modules (its user ran `npm install` in it): what a new version of
// it needs from there that the folder lacks.
#pragma once

#include <filesystem>
#include <vector>

#include "npm_runs/npm_install.h"

namespace zyq::updates {

// The dependencies of the package in `new_tree` (each named by a registry's
// range) that node would not find from `folder` at a version the range
// accepts, leaving out those the package in `folder` already lacked the
// same way (a bundled plugin that names what it does not load). Nothing
// when `folder` keeps no node_modules of its own.
std::vector<npm_runs::NpmPackageRequest> dependencies_the_update_adds(const std::filesystem::path& folder,
                                                            const std::filesystem::path& new_tree);

}  // namespace zyq::updates
