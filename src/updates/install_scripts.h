// Which install scripts npm runs when it installs a package folder: the
// package's own (preinstall, install, postinstall, or the build of its
// binding.gyp), and those of the packages it carries in its archive
// (bundleDependencies), which npm runs at their places inside it.
#pragma once

#include <filesystem>

namespace zyq::updates {

// Whether the package in `folder` has an install script of its own.
bool has_own_install_script(const std::filesystem::path& folder);

// Whether npm, installing the package in `folder`, runs an install script
// of it or of a package it bundles: naming the folder to `npm rebuild`
// runs them all where they stand.
bool runs_install_scripts(const std::filesystem::path& folder);

}  // namespace zyq::updates
