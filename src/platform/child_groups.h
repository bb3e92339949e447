// The process groups of the children this program is waiting for, so that
// they end with the program: on a planned exit the program kills them, and
// each direct child is also killed by the system when the thread that
// started it goes (the parent-death signal), which covers a killed program.
#pragma once

#include <sys/types.h>

namespace zyq::platform {

// Kills (SIGKILL) every process group a run_child call is still waiting
// for. Called on the program's way out; safe to call from any thread, at
// any time.
void end_child_groups();

// run_child's bookkeeping of the groups it waits for.
void remember_child_group(pid_t group);
void forget_child_group(pid_t group);

}  // namespace zyq::platform
