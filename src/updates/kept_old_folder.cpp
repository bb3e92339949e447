#include "updates/kept_old_folder.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics/log.h"
#include "folder_tools/later_removal.h"
#include "inventory/own_work_names.h"
#include "platform/folder_swap.h"
#include "text/path_text.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

fs::path kept_path(const fs::path& folder) {
  return folder.parent_path() / inventory::kept_old_name(folder.filename().string());
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves `entry` onto an empty folder under a replace's staged name beside
// `folder`, which takes it in one step, and removes it there; a stop while
// it is removed leaves it to the folder's next recovery.
Result<void> remove_whole(const fs::path& entry, const fs::path& folder) {
  auto aside = folder_tools::new_staged_folder_beside(folder);
  if (!aside) return std::unexpected(aside.error());
  std::error_code ec;
  fs::rename(entry, *aside, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*aside, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  folder_tools::make_removable(*aside);
  fs::remove_all(*aside, ec);
  if (ec) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                          "无法清理 " + text::path_text(*aside) + ": " + ec.message());
  }
  return {};
}

}  // namespace

Result<void> swap_keeping_old(folder_tools::StagedReplace& staged) {
  const fs::path& folder = staged.destination();
  const fs::path kept = kept_path(folder);
  if (auto moved = platform::rename_no_replace(folder, kept); !moved) {
    return std::unexpected(UpdaterError::io(moved.error()));
  }
  if (auto moved = platform::rename_no_replace(staged.tree(), folder); !moved) {
    std::error_code ignored;
    fs::rename(kept, folder, ignored);
    return std::unexpected(UpdaterError::io(moved.error()));
  }
  return {};
}

Result<void> put_kept_old_back(const fs::path& folder) {
  const fs::path kept = kept_path(folder);
  if (exists_entry(folder)) {
    if (auto removed = remove_whole(folder, folder); !removed) return removed;
  }
  if (auto moved = platform::rename_no_replace(kept, folder); !moved) {
    return std::unexpected(UpdaterError::io(moved.error()));
  }
  return {};
}

Result<void> drop_kept_old(const fs::path& folder) {
  // The rename ends the kept folder at once; the reply does not wait for
  // what it holds to go.
  if (auto removing = folder_tools::remove_after_reply(kept_path(folder)); !removing) {
    return std::unexpected(removing.error());
  }
  return {};
}

void put_back_kept_old_folders_in(const fs::path& row) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(row, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto name = inventory::kept_old_folder_of(it->path().filename().string())) names.push_back(std::move(*name));
  }
  for (const std::string& name : names) {
    const fs::path folder = row / name;
    // A running update holds the folder's replace lock for as long as it
    // keeps the old folder.
    auto lock = folder_tools::lock_replace(folder, std::chrono::milliseconds(0));
    if (!lock || !is_real_folder(kept_path(folder))) continue;
    if (auto back = put_kept_old_back(folder); !back) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                            "无法恢复 " + text::path_text(folder) + " 的旧版本: " + format_updater_error(back.error()));
    }
  }
}

}  // namespace zyq::updates
