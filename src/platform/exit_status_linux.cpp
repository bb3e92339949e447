/*
 * Maps a waitpid status to Signalled or Exited, never to TimedOut.
 */
#include "platform/exit_status.h"

#include <sys/wait.h>

namespace zyq::platform {

ExitStatus exit_status_from_wait(int wait_status) {
  if (WIFSIGNALED(wait_status)) return {.end = ChildEnd::Signalled, .code = WTERMSIG(wait_status)};
  return {.end = ChildEnd::Exited, .code = WEXITSTATUS(wait_status)};
}

}  // namespace zyq::platform
