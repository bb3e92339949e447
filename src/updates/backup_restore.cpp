#include "updates/backup_restore.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "folder_tools/backups.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/file_names.h"
#include "folder_tools/folder_claims.h"
#include "inventory/agent_core_entry.h"
#include "inventory/find_plugin.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_scan.h"
#include "npm_profile/npm_records.h"
#include "npm_runs/profile_npm_run.h"
#include "npm_profile/records_journal.h"
#include "text/path_text.h"
#include "updates/settings_record_sources.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using npm_profile::BeginJournal;
using npm_profile::FolderChange;
using npm_profile::FolderChangeOutcome;
using npm_profile::RecordsJournal;
using npm_profile::change_folder_with_records;
using npm_profile::journal_for;
using npm_profile::records_not_written;

// The restore runs on the window's thread: it waits only this long for
// another replace of the plugin folder and then says so.
constexpr std::chrono::seconds kRestoreLockPatience{2};

// Whether `backup` names an entry directly inside `root`, both compared as
// the folders they really are.
bool lies_in_root(const fs::path& backup, const fs::path& root) {
  const fs::path name = backup.filename();
  if (name.empty() || name == "." || name == ".." || folder_tools::is_unfinished_backup_name(name.string())) return false;
  std::error_code ec;
  const fs::path parent = fs::canonical(backup.parent_path().empty() ? fs::path(".") : backup.parent_path(), ec);
  if (ec) return false;
  const fs::path real_root = fs::canonical(root, ec);
  return !ec && parent == real_root;
}

// The plugin of that id as a scan of the plugin folder lists it now: the
// list of the last scan may predate the offline pack that put it back (in
// a profile of a folder of profiles, say), whose backup is listed all the
// same.
std::optional<PluginInfo> plugin_on_disk(const fs::path& directory, std::string_view plugin_id) {
  const auto plugins = inventory::scan_product_plugins(text::path_text(directory));
  if (!plugins) return std::nullopt;
  if (const auto found = inventory::find_plugin(*plugins, plugin_id)) return **found;
  return std::nullopt;
}

}  // namespace

Result<std::vector<BackupEntry>> list_backups(const AppConfig& config) {
  auto root = folder_tools::backup_root_for(config);
  if (!root) return std::unexpected(root.error());
  return folder_tools::list_backup_folder(*root);
}

Result<void> restore_backup(const AppConfig& config, const net::Endpoints& endpoints,
                            const std::vector<PluginInfo>& plugins, std::string_view backup_path,
                            std::string_view plugin_id, EventSink& events) {
  auto root = folder_tools::backup_root_for(config);
  const auto found = inventory::find_plugin(plugins, plugin_id);
  std::optional<PluginInfo> on_disk;
  if (!found && root) on_disk = plugin_on_disk(root->parent_path(), plugin_id);
  if (!found && !on_disk) return std::unexpected(found.error());
  const PluginInfo* const plugin = found ? *found : &*on_disk;
  if (!root) return std::unexpected(root.error());
  // Backups that an interrupted restore of the plugin folder itself left
  // beside it come home first, so the one asked for is found.
  folder_tools::recover_interrupted_replace(root->parent_path());

  fs::path backup(backup_path);
  if (!backup.has_filename()) backup = backup.parent_path();
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(backup, ec);
  if (!fs::exists(status)) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(std::string(backup_path)));
  }
  if (fs::is_symlink(status)) {
    return std::unexpected(UpdaterError::other("备份路径是符号链接，拒绝恢复: " + std::string(backup_path)));
  }
  if (!lies_in_root(backup, *root)) {
    return std::unexpected(UpdaterError::other("只能从插件目录的备份文件夹恢复: " + std::string(backup_path)));
  }
  const fs::path folder(plugin->install_path);
  // The agent core's folder is the whole plugin directory: restoring it
  // replaces every plugin folder inside and the profile's own files.
  const bool whole_directory = plugin->manifest.type == inventory::kAgentCoreType;
  const auto claims = folder_tools::claim_folder(folder, whole_directory ? folder_tools::ClaimScope::whole_directory : folder_tools::ClaimScope::folder);
  if (!claims) return std::unexpected(claims.error());
  // No npm install may write the profile meanwhile. The window waits for
  // this command, so a profile in use is refused rather than waited for.
  const auto held = folder_tools::lock_install_target_now(folder, whole_directory ? folder_tools::ClaimScope::whole_directory : folder_tools::ClaimScope::folder);
  if (!held) return std::unexpected(held.error());
  if (auto settled = npm_runs::settle_earlier_npm_runs(
          whole_directory ? std::optional(folder) : npm_profile::install_target_of(folder), events);
      !settled) {
    return std::unexpected(settled.error());
  }
  // What npm recorded of the plugin when the backup was made comes back
  // with it (or, without such records, the restored version), also when we
  // are stopped between the folder and the records.
  std::error_code ignored;
  RecordsJournal journal = journal_for(FolderChange::restore, folder);
  journal.backup = fs::absolute(backup, ignored);
  const FolderChangeOutcome restored = change_folder_with_records(
      folder, journal, record_sources(config, endpoints), [&](const BeginJournal& begin) {
    if (auto begun = begin(); !begun) return begun;
    return folder_tools::copy_replace(backup, folder, kRestoreLockPatience);
  });
  if (!restored.folder) return restored.folder;
  if (!restored.records) return std::unexpected(records_not_written("插件目录已恢复", restored.records.error()));
  return {};
}

}  // namespace zyq::updates
