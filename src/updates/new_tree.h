// The new version's tree of an update and its one swap into the plugin
// folder's place: every way of the update builds and lands it so.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "folder_tools/copy_tree.h"
#include "model/event_sink.h"
#include "model/updater_error.h"
#include "npm_profile/record_sources.h"
#include "npm_profile/records_journal.h"

namespace zyq::updates {

// What the new tree is made of: a copy of the plugin's folder (the user's
// own files with it) with the verified archive over it and the version
// written.
struct NewTree {
  std::filesystem::path folder;
  std::filesystem::path archive;
  std::string version;
  std::string plugin_id;  // for the progress events
  // The folder's own node_modules is linked for a tree that npm then works
  // on (copy_tree.h).
  folder_tools::ModulesCopy modules = folder_tools::ModulesCopy::copied;
};

// Whether building the tree reports its steps on `update_progress`.
enum class Report { steps, quiet };

// The new tree beside the folder. Its errors are the reply's ("解压失败: …",
// "版本更新失败: …").
Result<folder_tools::StagedReplace> build_new_tree(const NewTree& what, Report report, EventSink& events);

// The tree of `staged` built again from the start, in place of what stands
// in it (a failed npm attempt's leftovers).
Result<void> build_new_tree_again(const NewTree& what, const folder_tools::StagedReplace& staged);

// Why the swap stopped, and whether the new tree was in place by then.
struct SwapFailure {
  UpdaterError error;
  bool folder_swapped = false;
};

// What becomes of the old folder when the new tree takes its place: it goes,
// or it is kept beside the new one (kept_old_folder.h) until the install
// scripts have run there.
enum class OldFolder { removed, kept };

// The new tree takes the folder's place in one swap, with the journal of
// npm's records written right before it and the records made after it.
std::expected<void, SwapFailure> swap_in_new_tree(const std::filesystem::path& folder,
                                                  folder_tools::StagedReplace& staged,
                                                  const npm_profile::RecordsJournal& journal,
                                                  const npm_profile::RecordSources& sources,
                                                  OldFolder old = OldFolder::removed);

}  // namespace zyq::updates
