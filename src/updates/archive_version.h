// The version and the package an update archive names for itself, held
// against the version the run is about to record and the package the
// plugin's folder holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/updater_error.h"
#include "updates/archive_identity.h"

namespace zyq::updates {

// The archive's files that say which version it is: those the scan reads
// the installed plugin's version from. A package in node_modules is read by
// its package.json alone, so a manifest beside it says nothing; any other
// plugin by both.
enum class VersionFiles { package_only, package_and_manifest };

// Reads the package.json and plugin.manifest.json at the top of the archive
// (into `scratch`, a private folder of the run) and fails as
// check_archive_identity does when they name another package or plugin than
// `identity`, else with `Other` "更新包版本不符: 期望 {expected}，实际 {named}"
// when one of `files` names a version other than `expected`. A file that is
// missing, does not read as a JSON object or names no version (none, or an
// empty text) says nothing of the version, and an archive that cannot be
// read says nothing at all: the
// extraction that follows reports that. Gives the version to record: the
// one the archive's package.json names, else `expected` without its leading
// "v"s, which npm would not take.
Result<std::string> check_archive_version(const std::filesystem::path& archive, const std::filesystem::path& scratch,
                                          std::string_view expected, VersionFiles files,
                                          const ArchiveIdentity& identity);

}  // namespace zyq::updates
