// npm's records of a plugin folder that an offline pack put back into a
// profile. npm installs what its files name and removes from node_modules
// what they do not, so a folder put back without them goes at npm's next
// install in that profile. A pack carries no address npm could fetch the
// package from, so each package is named by its version alone. Every
// function here expects the caller to hold the profile's install lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "npm_profile/record_sources.h"

namespace zyq::npm_profile {

// npm_place_of, and also the place in a profile npm has not installed into
// yet (package.json but no lock file of npm's or pnpm's), where package.json
// alone decides what npm keeps.
std::optional<NpmPlace> put_back_place_of(const std::filesystem::path& plugin_folder);

// The version the package's folder holds, when the folder is a real folder
// (no link) whose package.json names that package (or no name) at a
// version npm's files can hold.
std::optional<std::string> put_back_version(const NpmPlace& place);

// A put-back package that npm's files do not name, so that npm's next
// install in its profile removes its folder (or puts back what they name).
struct LeftOutPackage {
  NpmPlace place;
  // Why, in a few words for the reply.
  std::string why;
  // What npm's files still name for it, which npm's next install puts back
  // in its place: the version a lock file names, else the range of the
  // profile's package.json; none when they name nothing, and npm removes it.
  std::optional<std::string> npm_puts_back;
};

// Makes npm's files name the package at put_back_version, when npm keeps
// its folder as it is once they do (why_npm_would_not_keep, its programs
// linked first as npm links them: make_program_links) and every file of
// npm's in the profile reads. A lock file that names it and each package
// nested in it at the versions on disk keeps its entries of them as they
// are; any other lock file gets the entries
// of the folders now on disk, the package's and those npm nested in it
// (each by its version and what npm copies from its package.json; an entry
// that names the same version already stays). The package.json of the
// profile, and the root of its package-lock.json, get the dependency
// "^VERSION" where no group names it, and a plain range is raised to it
// unless every lock file named that version already; each of these ranges
// must then accept the version, or npm would fetch another. Any other package is
// left out of npm's files, which stay as they are; it is given back, and
// logged. The first file that cannot be written is the error (`Io`).
Result<std::optional<LeftOutPackage>> record_put_back(const NpmPlace& place, const RecordSources& sources);

// npm goes by the package.json of the folder that holds node_modules:
// without one, npm's next install there removes every package in it. A
// folder with package folders in its node_modules and no file of npm's or
// pnpm's gets the package.json npm writes at its first install there, with
// no dependency yet, so that each package put back can be named in it as
// in a profile npm has not installed into. Whether it was made; `Io` when
// the file cannot be written.
Result<bool> start_npm_profile(const std::filesystem::path& folder);

// Removes the package.json start_npm_profile made when it still names no
// package.
void drop_unused_npm_profile(const std::filesystem::path& folder);

}  // namespace zyq::npm_profile
