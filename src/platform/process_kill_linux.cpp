#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/process_kill.h"
#include "platform/process_table.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

using Children = std::unordered_map<std::uint32_t, std::vector<const ProcessEntry*>>;

// Whether `pid` is below this program in the tree.
bool started_by_us(Children& children, std::uint32_t pid) {
  std::deque<std::uint32_t> queue{static_cast<std::uint32_t>(::getpid())};
  std::unordered_set<std::uint32_t> seen;
  while (!queue.empty()) {
    const std::uint32_t parent = queue.front();
    queue.pop_front();
    for (const ProcessEntry* child : children[parent]) {
      if (child->pid == pid) return true;
      if (seen.insert(child->pid).second) queue.push_back(child->pid);
    }
  }
  return false;
}

// The root first, then its descendants level by level. The table leaves out
// this program and pid 1, so a walk from above never passes through them;
// a root that this program started itself is refused.
std::vector<Target> tree_of(const std::vector<ProcessEntry>& table, std::uint32_t root, std::uint64_t start_time) {
  Children children;
  const ProcessEntry* root_entry = nullptr;
  for (const auto& entry : table) {
    children[entry.parent_pid].push_back(&entry);
    if (entry.pid == root && entry.start_time == start_time) root_entry = &entry;
  }
  std::vector<Target> targets;
  if (root_entry == nullptr || started_by_us(children, root)) return targets;
  std::deque<const ProcessEntry*> queue{root_entry};
  std::unordered_set<std::uint32_t> seen{root};
  while (!queue.empty()) {
    const ProcessEntry* entry = queue.front();
    queue.pop_front();
    targets.push_back({entry->pid, entry->start_time});
    // A child started before its parent cannot be its child: the parent's
    // id was reused after the child had been orphaned and adopted.
    for (const ProcessEntry* child : children[entry->pid]) {
      if (child->start_time >= entry->start_time && seen.insert(child->pid).second) queue.push_back(child);
    }
  }
  return targets;
}

int open_pidfd(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool send_kill(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

// A pidfd becomes readable when its process has ended (a zombie has).
bool ended(int pidfd, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd item{pidfd, POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool kill_process_tree(std::uint32_t pid, std::uint64_t start_time, std::chrono::milliseconds wait) {
  const auto targets = tree_of(list_processes(ProcessDetail::Tree), pid, start_time);
  std::vector<UniqueFd> signalled;
  bool root_signalled = false;
  for (const auto& target : targets) {
    // Held open before the identity check, the descriptor keeps naming the
    // checked process even if the id is reused a moment later.
    UniqueFd pidfd(open_pidfd(target.pid));
    if (!pidfd) continue;
    const auto now = read_process(target.pid, ProcessDetail::Tree);
    if (!now || now->start_time != target.start_time) continue;
    if (!send_kill(pidfd.get())) continue;
    if (target.pid == pid) root_signalled = true;
    signalled.push_back(std::move(pidfd));
  }
  if (!root_signalled) return false;
  const auto deadline = Clock::now() + wait;
  bool root_ended = false;
  for (std::size_t i = 0; i < signalled.size(); ++i) {
    const bool gone = ended(signalled[i].get(), deadline);
    if (i == 0) root_ended = gone;
  }
  return root_ended;
}

bool kill_process_group(std::uint32_t group, std::uint64_t leader_start_time, std::chrono::milliseconds wait) {
  if (static_cast<pid_t>(group) == ::getpgrp()) return false;
  const auto deadline = Clock::now() + wait;
  while (true) {
    std::vector<Target> members;
    for (const auto& entry : list_processes(ProcessDetail::Tree)) {
      if (entry.group_id != group) continue;
      // A live leader with another start time: the id has passed to a new
      // group, which the system allows only once the old one is empty.
      if (entry.pid == group && entry.start_time != leader_start_time) return true;
      // Every member of the group was started after its leader.
      if (entry.start_time >= leader_start_time) members.push_back({entry.pid, entry.start_time});
    }
    if (members.empty()) return true;
    std::vector<UniqueFd> signalled;
    for (const auto& member : members) {
      UniqueFd pidfd(open_pidfd(member.pid));
      if (!pidfd) continue;
      const auto now = read_process(member.pid, ProcessDetail::Tree);
      if (!now || now->start_time != member.start_time || now->group_id != group) continue;
      if (send_kill(pidfd.get())) signalled.push_back(std::move(pidfd));
    }
    for (const auto& pidfd : signalled) ended(pidfd.get(), deadline);
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace zyq::platform
