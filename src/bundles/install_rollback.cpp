/*
 * Undoes what a stopped install run changed and builds its closing status. rollback_bundle_plugin
 * restores each touched plugin folder from its backup, or deletes it when it has none. It then
 * restores the profile files and clears npm leftovers for those plugins, collecting failures as
 * texts instead of stopping. bundle_status_summary turns those texts into the closing message and
 * status word.
 */
#include "bundles/install_rollback.h"

#include <system_error>

#include "bundles/profile_files.h"
#include "folder_tools/copy_tree.h"
#include "text/path_text.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// An entry counts as changed once npm was started for it, even if that install failed, so a
// half-written folder is undone too.
bool changed_by_run(const BundlePlanEntry& entry) { return entry.installed_by_run || entry.install_started; }

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

}  // namespace

std::vector<std::string> rollback_bundle_plugin(const fs::path& profile, const std::vector<BundlePlanEntry>& entries,
                                                const std::optional<fs::path>& profile_backup) {
  std::vector<std::string> errors;
  std::vector<std::string> touched;
  for (const BundlePlanEntry& entry : entries) {
    if (!changed_by_run(entry)) continue;
    touched.push_back(entry.name);
    const fs::path folder = plugin_folder(profile, entry.name);
    if (entry.backup_path) {
      if (auto restored = folder_tools::copy_replace(*entry.backup_path, folder); !restored) {
        errors.push_back(entry.name + " 回滚失败（备份已保留: " + text::path_text(*entry.backup_path) +
                         "）: " + format_updater_error(restored.error()));
      }
      // A plugin with a backup is never removed, even when copying the backup back failed.
      continue;
    }
    if (const std::error_code ec = remove_plugin_folder(profile, entry.name)) {
      errors.push_back(entry.name + " 移除新装目录失败: " + ec.message());
    }
  }
  // A run that touched no plugin leaves the profile files alone, even with a backup.
  if (profile_backup && !touched.empty()) {
    if (auto restored = restore_profile_files(*profile_backup, profile); !restored) {
      errors.push_back("package.json 与锁文件回滚失败（备份已保留: " + text::path_text(*profile_backup) +
                       "）: " + format_updater_error(restored.error()));
    }
  }
  remove_npm_leftovers(profile, touched);
  return errors;
}

StatusSummary bundle_status_summary(const std::vector<std::string>& errors, StopCause cause, std::string_view reason) {
  if (!errors.empty()) {
    return {std::string(reason) + "；回滚未完成（备份已保留在 .updater_backups，请勿删除，可手动恢复）: " +
                join(errors, "；"),
            "failed"};
  }
  // Any undo error gives "failed" whatever the cause; otherwise Cancel gives "cancelled" and
  // Failure "rolled_back".
  return {std::string(reason) + "；已回滚到安装前状态", cause == StopCause::Cancel ? "cancelled" : "rolled_back"};
}

}  // namespace zyq::bundles
