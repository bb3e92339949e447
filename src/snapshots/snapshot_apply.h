// Installing through npm the plugins that a snapshot lists and the plugin
// directory lacks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/event_sink.h"
#include "model/snapshot_file.h"
#include "model/updater_error.h"
#include "npm_runs/npm_install.h"

namespace zyq::snapshots {

inline constexpr std::string_view kNoNpmNameDetail = "快照中无 npm 包名，无法在线还原（可用离线打包还原）";

// The last `count` Unicode characters of UTF-8 text; the whole text when it
// is no longer.
std::string tail_chars(std::string_view text, std::size_t count);

// Compares first (its failure is the only failure); then installs each
// missing entry in file order, one npm run at a time, into the plugin
// directory. Name and version reach npm as two separate arguments and are
// checked before npm starts. An entry without an npm name is skipped, a
// failing one is reported with the end of its error text, and the rest go
// on; into a directory that is no profile (npm_runs::check_install_target)
// every entry with an npm name fails with the install command's text and
// nothing changes. Each npm run goes the one way of our npm runs
// (ProfileNpmRun): a failing one, or one whose package names another
// package than the entry's (npm_runs::check_installed_package_name), leaves
// the directory as it was, and what npm took of the other plugins is kept
// in `backup_root` (the directory's own backup folder when empty) and named
// after the entry's detail. Plugins at another version are left alone.
// What settling an earlier npm run kept aside is told to `events`.
Result<std::vector<SnapshotApplyItem>> apply_snapshot(const std::string& plugin_directory, const std::string& path,
                                                      std::string_view registry, EventSink& events,
                                                      const npm_runs::NpmInstallSettings& settings = {},
                                                      const std::filesystem::path& backup_root = {});

}  // namespace zyq::snapshots
