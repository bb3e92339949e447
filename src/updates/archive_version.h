// The version an update archive names for itself, held against the version
// the run is about to record.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::updates {

// Reads the package.json and plugin.manifest.json at the top of the archive
// (into `scratch`, a private folder of the run) and fails with `Other`
// "更新包版本不符: 期望 {expected}，实际 {named}" when either names a
// version other than `expected`. A file that is missing, does not read as a
// JSON object or names no version (none, or an empty text) says nothing
// either way, and so does an archive that cannot be read: the extraction
// that follows reports that.
Result<void> check_archive_version(const std::filesystem::path& archive, const std::filesystem::path& scratch,
                                   std::string_view expected);

}  // namespace zyq::updates
