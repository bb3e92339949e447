// The programs of a package and the links npm makes for them in the
// node_modules/.bin folder beside the package: npm fetches a package anew
// when one of them is missing, so a package put back without its links is
// one npm does not keep.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "npm_profile/npm_place.h"

namespace zyq::npm_profile {

// One program: the name of its link and its file inside the package folder
// ("/"-separated, never climbing out of it).
struct PackageProgram {
  std::string name;
  std::string path;
};

// The package's programs as npm links them: a single "bin" path named after
// the package without its scope, a list by its files' names, a map by its
// keys; each file's path with "." and ".." steps taken as npm takes them,
// from the package folder, so it never leaves it. A package that names its
// programs in a way we cannot link as npm does (directories.bin, a name
// with a path in it, a "bin" of another type) gives the reason, in a few
// words.
std::expected<std::vector<PackageProgram>, std::string> package_programs(const nlohmann::ordered_json& package,
                                                                       std::string_view name);

// The text of the link in node_modules/.bin that npm makes for `program` of
// the package NAME of the same node_modules: "../NAME/PATH".
std::string program_link_text(std::string_view name, const PackageProgram& program);

// Makes in the profile's node_modules/.bin, for each program of the package
// at `place`, the link npm makes at its install: relative, to a regular
// file inside the package folder, which gets the execute bits of its read
// bits as npm gives them. A link of the package's that points elsewhere is
// made again; an entry of another package (any entry whose text leads
// elsewhere) is never touched, and the log says so. Why a program cannot
// be linked (its file missing or outside the folder, .bin not a folder, a
// failed write), in a few words; none when each is linked. Expects the
// caller to hold the profile's install lock.
std::optional<std::string> make_program_links(const NpmPlace& place);

}  // namespace zyq::npm_profile
