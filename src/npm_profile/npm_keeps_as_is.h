// Whether npm keeps a package folder that an offline pack put back into a
// profile as it is, once npm's files name it and the packages nested in it
// by their versions alone: at its next install in the profile npm then
// installs nothing for it (fetches no package, links no folder, runs no
// script of what it would fetch), but for an optional dependency that is
// not installed, and refuses nothing of it. Anyone can write a pack, and
// npm acts on what the package.json files in it say.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "npm_profile/npm_files.h"
#include "npm_profile/npm_place.h"
#include "npm_profile/npm_tree.h"

namespace zyq::npm_profile {

// Why npm would not keep the package folder at `place` as it is; none when
// it would. Every package folder in its tree, the package's own and each
// one in a node_modules folder within it (npm's hidden entries aside), must:
// - be a folder, not a link, with a package.json our reader reads, each of
//   whose keys stands once (npm reads the last of repeated keys, we the
//   first);
// - be named as npm installs a package (npm_accepts_installed_name), its
//   package.json naming no other package, at a version npm reads as it is
//   written (npm_read_version);
// - admit this machine in "os", "cpu" and "libc", or npm refuses the
//   profile;
// - have each of its programs linked in node_modules/.bin beside it, or
//   npm fetches the package anew to link them (the put-back package's own
//   programs aside when `own_programs` says we link them afterwards);
// - find each package its "dependencies", "optionalDependencies" and
//   "peerDependencies" name (npm installs a package's peers, never its
//   devDependencies) where npm looks (where_npm_looks: its own
//   node_modules, then each enclosing one up to the profile's; a peer only
//   beside the package, never inside it), at a version that the
//   dependency's registry range (parse_registry_range) accepts. An optional
//   peer that is not installed is not needed, nor an optional dependency
//   that is not installed: npm never removes a package because one of
//   those cannot be installed, with a lock file or without. (Where a
//   registry answers, npm's next install fetches such an optional
//   dependency beside the package, unless it skips it on this machine.)
//   One that is installed at a version its range refuses is replaced or
//   removed by npm, and so counts.
// A package found outside the folder counts as npm's lock files name it
// when the profile has them (`locks`, those that hold npm's tree): npm reads
// its tree from them, and each must name the package there at a version
// the range accepts. Without them npm reads node_modules as it is, and each
// such package must hold to the same rules. The text is short, for the
// reply. With `own_folder` the package is weighed as the tree there would
// be once it took the package's place (an update's new tree, before the
// swap); with OwnPrograms::linked_after its own programs count as linked,
// since the records step links them.
enum class OwnPrograms { linked, linked_after };
std::optional<std::string> why_npm_would_not_keep(const NpmPlace& place, std::span<const NpmFile> locks,
                                                  OwnPrograms own_programs = OwnPrograms::linked,
                                                  const std::optional<std::filesystem::path>& own_folder = std::nullopt);
// The same, with npm's tree of the profile already read.
std::optional<std::string> why_npm_would_not_keep(const NpmPlace& place, const NpmTree& tree,
                                                  OwnPrograms own_programs = OwnPrograms::linked,
                                                  const std::optional<std::filesystem::path>& own_folder = std::nullopt);

// What npm would install once `new_tree` took the place of the package's
// folder: a package with install scripts (npm runs them where it installs
// it), else why_npm_would_not_keep with the tree weighed against npm's lock
// files of the profile as they stand, except that an optional dependency
// that is not installed counts, unless npm skips it on this machine
// (NpmTree::skips_optional): `npm install` fetches it. None when npm would
// install nothing (no install script, every package the tree needs is where
// npm looks, at a version it takes, and npm's files name it).
std::optional<std::string> what_npm_would_install(const NpmPlace& place, const std::filesystem::path& new_tree);

}  // namespace zyq::npm_profile
