#include "folder_tools/later_removal.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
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
  // A folder someone else removed meanwhile (a start of another copy that
  // found it before this held it) is gone all the same.
  std::error_code ec;
  if (auto removed = remove_tree(folder); !removed && fs::exists(fs::symlink_status(folder, ec))) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                          "无法移除 " + text::path_text(folder) + "，下次启动时再移除: " + format_updater_error(removed.error()));
  }
}

// The removals at work in this process: their threads outlive every
// caller, and a tool that ends after one call waits for them without a
// handle, so this is the one process-wide count.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

Running& running() {
  static auto* removals = new Running();  // never destroyed: removal threads may outlive main
  return *removals;
}

// Removes `folder` on a thread of its own, which keeps `hold` until it is
// done; in place when no thread can be started.
void remove_in_background(fs::path folder, platform::FileLock hold) {
  {
    const std::lock_guard lock(running().mutex);
    ++running().count;
  }
  const auto done = [] {
    const std::lock_guard lock(running().mutex);
    if (--running().count == 0) running().ended.notify_all();
  };
  try {
    std::thread([folder, hold = std::move(hold), done]() mutable {
      remove_now(folder);
      {
        // Released only once nothing is left for another start to take up.
        const platform::FileLock released = std::move(hold);
      }
      done();
    }).detach();
  } catch (const std::system_error&) {
    remove_now(folder);
    done();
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

void wait_for_removals() {
  std::unique_lock lock(running().mutex);
  running().ended.wait(lock, [] { return running().count == 0; });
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
