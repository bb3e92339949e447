#include "folder_tools/later_removal.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "folder_tools/linked_copy.h"
#include "inventory/own_work_names.h"
#include "platform/file_identity.h"
#include "platform/private_files.h"
#include "text/path_text.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;

void remove_now(const fs::path& folder) {
  if (auto removed = remove_tree(folder); !removed) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                          "无法移除 " + text::path_text(folder) + "，下次启动时再移除: " + format_updater_error(removed.error()));
  }
}

// Removes `folder` on a thread of its own, which keeps `hold` until it is
// done; in place when no thread can be started.
void remove_in_background(fs::path folder, platform::FileLock hold) {
  try {
    std::thread([folder, hold = std::move(hold)]() mutable {
      remove_now(folder);
      // Released only once nothing is left for another start to take up.
      const platform::FileLock released = std::move(hold);
    }).detach();
  } catch (const std::system_error&) {
    remove_now(folder);
  }
}

}  // namespace

Result<fs::path> remove_after_reply(const fs::path& folder, std::optional<platform::FileLock> hold) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (!fs::is_directory(status)) {
    return std::unexpected(UpdaterError::io(std::make_error_code(
        fs::exists(status) ? std::errc::not_a_directory : std::errc::no_such_file_or_directory)));
  }
  // An empty folder of a fresh name, which the rename replaces in one step.
  auto removal = platform::make_private_folder(folder.parent_path(), inventory::kRemovalPrefix);
  if (!removal) return std::unexpected(UpdaterError::io(removal.error()));
  fs::rename(folder, *removal, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*removal, ignored);
    return std::unexpected(UpdaterError::io(ec));
  }
  if (!hold) {
    auto taken = platform::FileLock::hold_folder(*removal, std::chrono::milliseconds(0));
    // Whoever holds it already removes it.
    if (!taken) return *removal;
    hold.emplace(std::move(*taken));
  }
  remove_in_background(*removal, std::move(*hold));
  return *removal;
}

void finish_removals_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (inventory::is_removal_name(it->path().filename().string()) && platform::is_own_folder(it->path())) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& removal : found) {
    // One a running copy holds is being removed by it.
    auto hold = platform::FileLock::hold_folder(removal, std::chrono::milliseconds(0));
    if (hold) remove_in_background(removal, std::move(*hold));
  }
}

}  // namespace zyq::folder_tools
