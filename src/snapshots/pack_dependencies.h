// What a plugin npm installed in a profile needs from outside its own
// folder: the packages of its dependency tree that npm placed beside it,
// which a pack carries inside the plugin's folder, where npm and node look
// first, so that a profile that never held them keeps the plugin.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zyq::snapshots {

// A package folder of the profile and where it goes inside the plugin's
// folder ("node_modules/DEP", "node_modules/DEP/node_modules/OTHER", ...).
struct CarriedPackage {
  std::filesystem::path source;
  std::filesystem::path inside;
};

// A link npm makes for a program of a carried package, inside the plugin's
// folder ("node_modules/.bin/NAME"), and its text ("../DEP/cli.js").
struct CarriedLink {
  std::filesystem::path inside;
  std::string target;
};

struct CarriedDependencies {
  std::vector<CarriedPackage> packages;
  std::vector<CarriedLink> links;
};

// For each of `plugin_folders` (the pack's, in its order), when it lies in
// a profile's node_modules: every package its tree
// ("dependencies", the "optionalDependencies" npm installed and
// "peerDependencies", of the plugin, of the packages nested in it and of
// each package carried, in turn) finds outside the plugin's folder, as
// npm's lock of the profile names where each one is (the folders on disk
// where the profile has no lock). Each goes into the plugin's node_modules,
// or, where another package of that name already stands on the way, as
// deep as it must for every package to find the one it found before, with
// the links npm makes for its programs in the node_modules/.bin beside it.
// A package that is one of `plugin_folders` travels as a plugin of its own
// and is not carried, unless another package of its name stands in the way. An optional dependency that is not installed is left
// out, as npm leaves it out; any other that is not on disk, a link, or a
// place that cannot be kept is logged and left out (the unpack then names
// the plugin as one npm does not keep). Any other plugin folder carries
// nothing. A peer goes only where npm looks for it, beside the package
// that needs it, never inside: the plugin's own peers are never carried,
// and a target that lacks one leaves the plugin out. Each profile's lock
// is read once.
std::vector<CarriedDependencies> carried_dependencies(std::span<const std::filesystem::path> plugin_folders);

}  // namespace zyq::snapshots
