// Listing the plugin folder's backups, and putting one back in place of its
// plugin.
#pragma once

#include <string_view>
#include <vector>

#include "model/app_config.h"
#include "model/backup_entry.h"
#include "model/event_sink.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"
#include "net/endpoints.h"

namespace zyq::updates {

// The backups of the configured plugin folder, newest first. The caller
// copies the settings out of their lock first.
Result<std::vector<BackupEntry>> list_backups(const AppConfig& config);

// Replaces the folder of the plugin whose manifest id is `plugin_id` (byte
// for byte; the first listed, else the first in a profile inside the
// plugin folder, where an offline pack puts plugins back) by the backup at
// `backup_path`, which must be a folder directly
// inside the configured plugin folder's backup root (not a link, not an
// unfinished backup). The caller holds the plugin list's lock for the whole
// call; the list itself is not changed. The plugin folder is the old or the
// restored one at every moment. npm's records of the plugin saved with the
// backup come back with it; without records that pass their checks, npm's
// files name the restored folder's version (put_restored_records). A
// profile whose install lock another holder has is refused at once. Saved
// records name only registries of the settings, of `endpoints` or of the
// profile. What settling an earlier npm run in the profile kept aside is
// told to `events`.
Result<void> restore_backup(const AppConfig& config, const net::Endpoints& endpoints,
                            const std::vector<PluginInfo>& plugins, std::string_view backup_path,
                            std::string_view plugin_id, EventSink& events);

}  // namespace zyq::updates
