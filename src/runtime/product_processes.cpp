/*
 * Finds the product's processes in the platform process table and ends them. product_entries
 * filters the table by is_product_process_name. The listing functions read it with names only,
 * kill_zyq_processes reads it with tree detail, and the elevated path lists the processes, then
 * hands their pids to a detached pkexec. Each call takes a fresh table; nothing is kept between
 * calls.
 */
#include "runtime/product_processes.h"

#include "platform/detached_start.h"
#include "platform/process_kill.h"
#include "platform/process_table.h"
#include "runtime/runtime_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

std::vector<platform::ProcessEntry> product_entries(platform::ProcessDetail detail) {
  auto entries = platform::list_processes(detail);
  // The filtering happens here, so every caller applies the same name rule.
  std::erase_if(entries, [](const platform::ProcessEntry& entry) { return !is_product_process_name(entry.name); });
  return entries;
}

}  // namespace

bool is_product_process_name(std::string_view name) {
  const std::string lowered = lowered_text(name);
  // The updater's own prefix is excluded, so this program never lists or ends itself by name:
  // "zyq-plugin-updater" is skipped while "zyq-server" matches.
  if (lowered.starts_with("zyq") && !lowered.starts_with("zyq-plugin-updater")) return true;
  return lowered.find("zyq desktop") != std::string::npos || lowered.find("zyqdesktop") != std::string::npos;
}

std::vector<ProcessInfo> list_zyq_processes() {
  std::vector<ProcessInfo> processes;
  for (auto& entry : product_entries(platform::ProcessDetail::Name)) {
    processes.push_back({entry.pid, text::lossy_utf8(entry.name)});
  }
  return processes;
}

bool is_zyq_running() { return !list_zyq_processes().empty(); }

std::uint32_t kill_zyq_processes() {
  std::uint32_t ended = 0;
  for (const auto& entry : product_entries(platform::ProcessDetail::Tree)) {
    // The listing's start time goes with the pid; only trees that kill_process_tree reports ended
    // are counted.
    if (platform::kill_process_tree(entry.pid, entry.start_time)) ++ended;
  }
  return ended;
}

std::vector<std::string> elevated_kill_argv(const std::vector<ProcessInfo>& processes) {
  // "--" stops kill from reading any following pid as an option.
  std::vector<std::string> argv = {"pkexec", "kill", "-KILL", "--"};
  for (const auto& process : processes) argv.push_back(std::to_string(process.pid));
  return argv;
}

Result<std::uint32_t> kill_zyq_processes_elevated() {
  const auto processes = list_zyq_processes();
  // The count returned is the number handed to pkexec, not a count of processes ended, since the
  // detached request is never waited on.
  if (processes.empty()) return 0u;
  auto started = platform::start_detached({.argv = elevated_kill_argv(processes)});
  if (!started) return std::unexpected(UpdaterError::other("无法发起提权请求: " + os_error_text(started.error())));
  return static_cast<std::uint32_t>(processes.size());
}

}  // namespace zyq::runtime
