// Running a program to its end and keeping what it printed.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zyq::platform {

struct CapturedRun {
  // Nothing when a signal ended the program, the time limit's included.
  std::optional<int> exit_code;
  bool timed_out = false;
  // Each stream is kept up to a few megabytes; the rest is read and dropped.
  std::string standard_output;
  std::string standard_error;
};

// Starts `argv` (the program looked up by find_program) from the list, never
// through a shell, in a process group of its own, with standard input from
// /dev/null and no other descriptor of ours. Waits until it has ended and
// its output is closed, or until `limit` has passed; then the whole group is
// killed and reaped. Fails only when the program cannot be started.
std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds limit);

}  // namespace zyq::platform
