// Stopping a program with SIGKILL as it enters its N-th system call after a
// mark, so a test can show that what it leaves on disk is whole at every
// such point. The program marks the start of the work to trace with one
// getppid system call; loading the program before it costs no tracing stops.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zyq::test {

struct TracedRun {
  bool killed = false;
  long calls_after_mark = 0;
  int exit_code = -1;  // -1 when killed or ended by a signal
};

// Runs `args` (the program's path first). With `trace`, counts its system
// calls after the mark and, when `kill_at` is set, kills it as it enters
// the `kill_at`-th of them. The program must be single-threaded.
TracedRun run_traced(const std::vector<std::string>& args, bool trace, std::optional<long> kill_at = std::nullopt);

// The kill points to try out of `total`: the first two, the last and
// `sample` spread between; every point when ZYQ_KILL_POINTS=all.
std::vector<long> kill_points(long total, long sample = 16);

}  // namespace zyq::test
