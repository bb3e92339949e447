// Ending a process together with every process it started.
#pragma once

#include <chrono>
#include <cstdint>

namespace zyq::platform {

// Ends the process `pid` and everything below it in the process tree with
// SIGKILL. Each process is signalled only while it still is the one that
// was listed: the root must have `start_time`, and the others the start
// time seen when the tree was walked, so a reused id is never hit. This
// program, everything it started, and pid 1 are never signalled, also when
// they sit inside the tree (the product may have started us).
//
// Waits up to `wait` for the signalled processes to end, so that a listing
// made afterwards no longer shows them. True when the root was signalled and
// has ended.
bool kill_process_tree(std::uint32_t pid, std::uint64_t start_time,
                       std::chrono::milliseconds wait = std::chrono::seconds(2));

// Ends with SIGKILL every process still in the process group `group` that
// a former run of this program started, whose leader started at
// `leader_start_time`: only processes started no earlier than the leader
// are signalled, each while it still is the one that was listed, and none
// at all while a leader with another start time holds the id (it was
// reused, so the old group is gone), nor in this program's own group. Goes
// on until nothing of the group is left or `wait` has passed; true when
// nothing is left.
bool kill_process_group(std::uint32_t group, std::uint64_t leader_start_time, std::chrono::milliseconds wait);

}  // namespace zyq::platform
