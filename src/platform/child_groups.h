// The children this program is waiting for, so that they end with the
// program: on a planned exit or a restart the program asks each of them to
// end its whole tree, and each also does so by itself when the thread that
// started it goes, which covers a killed program (see child_tree.h).
#pragma once

#include <sys/types.h>

namespace zyq::platform {

// Asks every child tree still listed to end (the keeper kills the program
// and everything below it). Called on the program's way out and before a
// restart; safe to call from any thread, at any time. Does not wait.
void end_child_groups();

// start_child_tree's bookkeeping of the keepers it started: a keeper is
// listed from its start until just before it is reaped, so its id always
// names our own child.
void remember_child_group(pid_t keeper);
void forget_child_group(pid_t keeper);

}  // namespace zyq::platform
