// Unpacking an offline pack into the plugin directory.
#pragma once

#include <cstdint>
#include <string>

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

// Writes every file and link of the pack at `archive` beneath `target`
// (created when missing) and returns how many. Every entry must lie inside
// a plugin folder (read_pack_entries); one that does not, or a path that
// names the updater's own state (backups, journal, locks), refuses the
// whole pack before anything is written ("离线包内存在非法路径"). A file
// packed with execute bits gets them back; one packed without any (packs of
// earlier versions mark every file 0644, other tools carry no mode) keeps
// those of the file it replaces. A link entry is made as the same relative
// link when its chain of links stays within its own plugin folder and it
// is no plugin folder itself (link_stays_inside), and it leads no link
// already in that plugin folder outside of it (link_led_outside); any other
// link entry is left out and logged, as are special files. A link already in the target
// is never replaced by a file. Files already there that the pack does not
// name are kept; temporary files that a killed unpack left in the folders
// written to are removed. `target` may be a link to the real folder; below
// it no link on disk is followed, and a folder link on an entry's way (a
// plugin linked in from its working copy) ends the unpack with a text that
// names it. Each file is written beside its name and renamed into place,
// so an unpack cut short leaves every file old or new. A package folder put
// back into a profile of npm's is recorded in npm's files, so npm keeps it
// (record_put_back, journaled beside the folder and settled against
// `sources` as every records change is); records that cannot be written
// are the error, once every entry is written.
Result<std::uint64_t> extract_offline_pack(const std::string& archive, const std::string& target,
                                           const archive::ExtractLimits& limits = kOfflinePackLimits,
                                           const npm_profile::RecordSources& sources = {});

}  // namespace zyq::snapshots
