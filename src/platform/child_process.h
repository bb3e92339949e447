// Running an outside program to its end with a time limit, never through a
// shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_tree.h"
#include "platform/exit_status.h"

namespace zyq::platform {

struct ChildRequest {
  std::filesystem::path program;
  ProgramLookup lookup = ProgramLookup::ExactPath;
  std::vector<std::string> arguments;  // after the program's own name
  // The child's working folder; the caller's when absent.
  std::optional<std::filesystem::path> working_dir;
  // The child's whole environment as "NAME=value" entries; the caller's when
  // absent.
  std::optional<std::vector<std::string>> environment;
  std::chrono::milliseconds time_limit{300'000};
  // Told the program's process id, which is also its group's, right after
  // it started and before anything is waited for.
  std::function<void(pid_t)> on_started;
  // Kept by the keeper of the child's tree (ChildTreeWatch).
  std::optional<ChildTreeWatch> watch;
};

struct ChildOutcome {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Starts the program as start_child_tree does (a process group of its own,
// stdin on /dev/null, only the standard descriptors open, the request's
// environment or else the caller's), collects stdout and stderr in full,
// and waits until it has exited and both streams have closed. When the
// limit, counted from the start, passes first, the program and every
// process below it, those that left its group included, are killed
// (SIGKILL) and reaped before this returns, so nothing it started still
// writes afterwards. The error is the reason the program could not be
// started.
std::expected<ChildOutcome, std::error_code> run_child(const ChildRequest& request);

// run_child for a command line whose first word is looked up on PATH.
std::expected<ChildOutcome, std::error_code> run_captured(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds limit);

}  // namespace zyq::platform
