#include "bundles/npm_group_record.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "bundles/install_journal.h"
#include "diagnostics/log.h"
#include "json/json.h"
#include "platform/child_tree.h"
#include "platform/file_identity.h"
#include "platform/process_kill.h"
#include "platform/process_table.h"
#include "platform/whole_file.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// Long enough for the kernel to tear down a group of install scripts; the
// start-up waits no longer than this for a group that will not die.
constexpr std::chrono::seconds kGroupEndWait{5};

// A record is a few dozen bytes.
constexpr std::uint64_t kMaxRecordBytes = 4096;

// The record, when it is this user's own regular file (never one reached
// through a link) and reads as one.
std::optional<NpmGroupRecord> own_record(const fs::path& path) {
  if (!platform::is_own_regular_file(path)) return std::nullopt;
  const auto text = platform::read_whole_file(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = json::read_text<NpmGroupRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Whether the program that started `keeper` has gone, so that the keeper
// is what a killed run left: its parent is no copy of this program any more
// (it was adopted), or it is this very process, which has not started an
// install yet and so took the keeper over from its image before a restart.
// A keeper whose parent is another running copy belongs to that copy's run.
bool keeper_outlived_its_run(pid_t keeper_parent) {
  return keeper_parent == ::getpid() || !platform::runs_own_executable(keeper_parent);
}

// Whether the recorded group is still the npm that a keeper of ours started
// for one of the `unfinished` runs: the record names such a run, its leader
// lives, with the recorded start time in this boot, at the head of its own
// group, its parent is the recorded keeper with the recorded start time,
// and that keeper outlived its run. Anything less may name any group of the
// user, or the npm of another copy's install, so nothing is signalled for
// it; a group whose leader is gone cannot be told from another one.
bool is_live_npm_group(const NpmGroupRecord& record, const std::vector<JournalRun>& unfinished) {
  const JournalRun run{record.bundle_id, record.run_time};
  if (run.time.empty() || std::ranges::find(unfinished, run) == unfinished.end()) return false;
  const auto boot = platform::current_boot_id();
  if (record.group <= 1 || !boot || *boot != record.boot_id) return false;
  const auto leader = platform::read_process(record.group, platform::ProcessDetail::Tree);
  if (!leader || leader->start_time != record.start_time || leader->group_id != record.group) return false;
  if (leader->parent_pid != record.keeper) return false;
  const auto keeper = platform::read_process(record.keeper, platform::ProcessDetail::Tree);
  if (!keeper || keeper->start_time != record.keeper_start_time) return false;
  return platform::is_child_tree_keeper(static_cast<pid_t>(record.keeper)) &&
         keeper_outlived_its_run(static_cast<pid_t>(keeper->parent_pid));
}

}  // namespace

fs::path npm_group_path(const fs::path& profile) { return backup_root_of(profile) / kNpmGroupFileName; }

void record_npm_group(const fs::path& profile, pid_t group, const JournalRun& run) {
  const auto leader = platform::read_process(static_cast<std::uint32_t>(group), platform::ProcessDetail::Tree);
  const auto keeper =
      leader ? platform::read_process(leader->parent_pid, platform::ProcessDetail::Tree) : std::nullopt;
  auto boot = platform::current_boot_id();
  if (!leader || !keeper || !boot) return;  // npm already gone, or nothing to name it by
  const NpmGroupRecord record{.group = static_cast<std::uint32_t>(group),
                              .start_time = leader->start_time,
                              .boot_id = std::move(*boot),
                              .keeper = keeper->pid,
                              .keeper_start_time = keeper->start_time,
                              .bundle_id = run.bundle_id,
                              .run_time = run.time};
  std::error_code ec;
  fs::create_directories(backup_root_of(profile), ec);
  if (auto written = platform::replace_file(npm_group_path(profile), json::write_compact(record),
                                            {.mode = platform::FileMode::keep});
      !written) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[bundle] npm 进程组记录写入失败: {}", written.error().message()));
  }
}

void clear_npm_group(const fs::path& profile) {
  std::error_code ec;
  fs::remove(npm_group_path(profile), ec);
}

bool end_recorded_npm_group(const fs::path& profile, const std::vector<JournalRun>& unfinished) {
  const fs::path path = npm_group_path(profile);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  const std::optional<NpmGroupRecord> record = own_record(path);
  bool ended = true;
  if (record && is_live_npm_group(*record, unfinished)) {
    ended = platform::kill_process_group(record->group, record->start_time, kGroupEndWait);
    if (!ended) {
      diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
          fmt::format("[half-installed] 上次安装遗留的 npm 进程组 {} 未能结束", record->group));
    }
  }
  if (ended) clear_npm_group(profile);
  return ended;
}

}  // namespace zyq::bundles
