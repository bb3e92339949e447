// An update whose archive has passed every step the ways share (downloaded,
// its digest checked, fit for the product, the plugin's own, the version
// offered): what each way of putting it in place is handed.
#pragma once

#include <filesystem>
#include <string>

#include "npm_profile/record_sources.h"
#include "npm_profile/records_journal.h"
#include "updates/new_tree.h"
#include "updates/update_run.h"

namespace zyq::updates {

// How the new tree takes the plugin folder's place, chosen once per update.
enum class UpdateWay {
  // One swap, with what npm's files record of it.
  swap,
  // Inside the npm run of the profile whose package the plugin is
  // (update_npm_step.h).
  npm_in_profile,
  // npm installs the new version in a copy of the plugin's own folder
  // outside any profile (plain_folder_update.h).
  npm_in_plugin_folder,
};

struct VerifiedUpdate {
  const UpdateRun& run;
  // Where the plugin's folder really is: for a folder the list reaches
  // through a link, the link's target.
  std::filesystem::path folder;
  // The new tree's parts; its folder is `folder`.
  NewTree tree;
  // The version npm's files record.
  std::string recorded;
  npm_profile::RecordSources sources;
  // What the records must say once the new tree is in place.
  npm_profile::RecordsJournal journal;
};

}  // namespace zyq::updates
