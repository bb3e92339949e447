// How a child program ended, in one form for every way of running one.
#pragma once

#include <optional>

namespace zyq::platform {

enum class ChildEnd { Exited, Signalled, TimedOut };

struct ExitStatus {
  ChildEnd end = ChildEnd::Exited;
  // The exit code, or the signal's number when a signal ended the child;
  // 0 when it was ended for running past its time limit.
  int code = 0;

  bool succeeded() const { return end == ChildEnd::Exited && code == 0; }
  // The exit code of a child that exited by itself; nothing otherwise.
  std::optional<int> exit_code() const {
    if (end != ChildEnd::Exited) return std::nullopt;
    return code;
  }
  // The exit code, or 128 plus the signal's number (the shells' convention).
  int shell_code() const { return end == ChildEnd::Signalled ? 128 + code : code; }

  bool operator==(const ExitStatus&) const = default;
};

// The status that waitpid() reported for a child that has ended.
ExitStatus exit_status_from_wait(int wait_status);

}  // namespace zyq::platform
