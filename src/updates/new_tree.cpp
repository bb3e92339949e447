/*
 * Builds an update's new tree and swaps it into the plugin folder's place. build_new_tree stages a
 * copy of the folder beside it, and finish_tree then extracts the archive over that copy and
 * writes the version. build_new_tree_again empties the same staged tree and repeats the copy and
 * the finish, reporting no steps. swap_in_new_tree runs the rename inside
 * npm_profile::change_folder_with_records, so no rename runs until the journal has begun. Each
 * error becomes reply text with a prefix such as "解压失败: ".
 */
#include "updates/new_tree.h"

#include <optional>
#include <system_error>

#include "archive/extract.h"
#include "folder_tools/linked_copy.h"
#include "settling/kept_old_folder.h"
#include "updates/update_run.h"
#include "updates/version_rewrite.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// Wraps an inner error as an "other" error whose text is the prefix followed by the inner error's
// formatted text, giving for example "解压失败: " and then the cause.
UpdaterError other(std::string_view prefix, const UpdaterError& inner) {
  return UpdaterError::other(std::string(prefix) + format_updater_error(inner));
}

// The archive over the copy in `tree`, and the version written there.
Result<void> finish_tree(const NewTree& what, const fs::path& tree, Report report, EventSink* events) {
  // Progress at 75 and then 90 is sent only when steps are reported and a sink is given; the
  // rebuild passes quiet and nullptr, so it sends nothing.
  if (report == Report::steps && events) emit_update_progress(*events, what.plugin_id, "extract", 75, "正在解压更新包...");
  if (auto extracted = archive::extract_archive(what.archive, tree); !extracted) {
    return std::unexpected(other("解压失败: ", extracted.error()));
  }
  if (report == Report::steps && events) {
    emit_update_progress(*events, what.plugin_id, "version", 90, "正在更新版本信息...");
  }
  // Runs after extraction, so the version written here is what the tree ends up with, whatever the
  // archive carried.
  if (auto rewritten = write_plugin_version(tree, what.version); !rewritten) {
    return std::unexpected(other("版本更新失败: ", rewritten.error()));
  }
  return {};
}

}  // namespace

Result<folder_tools::StagedReplace> build_new_tree(const NewTree& what, Report report, EventSink& events) {
  // The plugin folder is both the source of the copy and the destination that the staged replace
  // will later take; kReplaceLockPatience is the wait it is given.
  auto staged = folder_tools::stage_copy_of(what.folder, what.folder, folder_tools::CopySkips::Fail,
                                            folder_tools::kReplaceLockPatience, what.modules);
  if (!staged) return std::unexpected(other("解压失败: ", staged.error()));
  if (auto finished = finish_tree(what, staged->tree(), report, &events); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return staged;
}

Result<void> build_new_tree_again(const NewTree& what, const folder_tools::StagedReplace& staged) {
  const fs::path& tree = staged.tree();
  std::error_code ec;
  // Removes each entry inside the tree rather than the tree itself, so the staged folder that
  // `staged` owns stays where it is.
  for (fs::directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto removed = folder_tools::remove_tree(it->path()); !removed) return std::unexpected(other("解压失败: ", removed.error()));
  }
  // An iteration error ends the loop quietly, so it is checked here after the loop.
  if (ec) return std::unexpected(other("解压失败: ", UpdaterError::io(ec)));
  if (auto copied = folder_tools::copy_into_staged(what.folder, tree, folder_tools::CopySkips::Fail, what.modules);
      !copied) {
    return std::unexpected(other("解压失败: ", copied.error()));
  }
  return finish_tree(what, tree, Report::quiet, nullptr);
}

std::expected<void, SwapFailure> swap_in_new_tree(const fs::path& folder, folder_tools::StagedReplace& staged,
                                                  const npm_profile::RecordsJournal& journal,
                                                  const npm_profile::RecordSources& sources, OldFolder old) {
  // Set only when the journal fails to begin, which tells that case apart from a failed rename:
  // both come back as the callback's error.
  std::optional<UpdaterError> journal_error;
  const npm_profile::FolderChangeOutcome changed = npm_profile::change_folder_with_records(
      folder, journal, sources, [&](const npm_profile::BeginJournal& begin) -> Result<void> {
        if (auto begun = begin(); !begun) {
          journal_error = begun.error();
          return begun;
        }
        // Reached only after the journal has begun. With kept, the old folder moves to its kept
        // name instead of going.
        return old == OldFolder::kept ? settling::swap_keeping_old(staged) : staged.put_in_place();
      });
  // A journal failure is returned unwrapped, and folder_swapped stays false because no rename ran.
  if (journal_error) return std::unexpected(SwapFailure{*journal_error});
  if (!changed.folder) return std::unexpected(SwapFailure{other("解压失败: ", changed.folder.error())});
  // The folder has already changed by this point, so the failure is marked folder_swapped = true.
  if (!changed.records) {
    return std::unexpected(
        SwapFailure{npm_profile::records_not_written("插件目录已更新", changed.records.error()), true});
  }
  return {};
}

}  // namespace zyq::updates
