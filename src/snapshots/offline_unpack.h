// Unpacking an offline pack into the plugin directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "model/updater_error.h"
#include "npm_profile/record_sources.h"
#include "snapshots/pack_entries.h"

namespace zyq::snapshots {

// A whole plugin directory is far larger than one plugin's archive, but a
// hostile pack must still not fill the disk.
inline constexpr archive::ExtractLimits kOfflinePackLimits{
    .entry_bytes = std::uint64_t{4} << 30,
    .total_bytes = std::uint64_t{16} << 30,
    .entries = 1'000'000,
};

// A plugin the unpack put back into a profile of npm's whose files do not
// name it: npm's next install in that profile removes it, or puts back the
// version its files name.
struct NotRecordedPlugin {
  std::string name;
  std::string profile;
  std::string reason;
  // The version (or range) npm's files still name, which npm's next install
  // puts back instead; none when it removes the plugin.
  std::optional<std::string> npm_puts_back;
};

struct OfflineApplyResult {
  std::uint64_t files = 0;
  std::vector<NotRecordedPlugin> not_recorded;
};

struct UnpackOptions {
  archive::ExtractLimits limits = kOfflinePackLimits;
  // Whom npm's records of a profile may name as a package's source.
  npm_profile::RecordSources sources;
  // Where a plugin folder the pack replaces is kept, as an update keeps the
  // folder it replaces; none keeps nothing. The command always gives one.
  std::optional<std::filesystem::path> backup_root;
};

// Writes every file and link of the pack at `archive` beneath `target`
// (created when missing) and returns how many, with the plugins npm's
// files do not name. Every entry must lie inside
// a plugin folder as the scan reads `target` (place_pack_entries); one that
// does not, or a path that names the updater's own state (backups,
// journal, locks), refuses the whole pack before anything is written
// ("离线包内存在非法路径"), as does a name too long for the system, the
// pack's own or one the replace of its folder stages. Each plugin folder of
// the pack goes back whole:
// its entries are written into a new tree, and once
// every tree is built (in one folder at the top of `target`, which a
// stopped apply leaves for the next apply or start to remove), the folders
// that are there are copied into the backup root and each tree takes its
// folder's place in one swap, locked only meanwhile, so a
// plugin folder is at every moment its old self or the pack's, never a mix,
// and files of the old folder that the pack does not name go with it.
// Other folders of the target stay as they are. A file packed with execute
// bits gets them back; one packed without any (packs of earlier versions
// mark every file 0644, other tools carry no mode) keeps those of the file
// it replaces. A link entry is made as the same relative link when its
// chain of links stays within its own plugin folder (link_stays_inside)
// and it leads no link already in the new tree outside of it
// (TreeLinks::led_outside); any other link entry is left out and logged, as are
// special files. A link in the folder replaced that stays inside keeps its
// place where the pack carries a plain file of that name. `target` may be
// a link to the real folder; below it no link on disk is followed, and a
// plugin folder that is a link (a plugin linked in from its working copy)
// ends the unpack with a text that names it. A package folder put back
// into a profile of npm's is recorded in npm's files, so npm keeps it
// (record_put_back, journaled beside the folder and settled against
// `sources` as every records change is) when npm, reading them, installs
// nothing for it, its programs linked as npm links them; one that needs
// another package put back after it is tried again once that one is named;
// any other is named in `not_recorded`. A target that holds none of npm's
// files gets the package.json npm would write there (start_npm_profile). Records that
// cannot be written are the error, once every folder is in place; a
// failure once some folders are in place names them and their backups.
// The apply holds the install locks of `target` and of each profile whose
// plugin folders the pack writes, waiting for an npm run of ours there as
// an install does, from before the pack is placed until it ends.
Result<OfflineApplyResult> extract_offline_pack(const std::string& archive, const std::string& target,
                                           const UnpackOptions& options = {});

}  // namespace zyq::snapshots
