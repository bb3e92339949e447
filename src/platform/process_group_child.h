// A short-lived child program started from an argument list in a process
// group of its own, below a keeper (child_tree.h), so that it can be ended
// together with everything it started.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "platform/child_tree.h"
#include "platform/exit_status.h"

namespace zyq::platform {

class ProcessGroupChild {
 public:
  // Starts argv[0] (looked up in PATH when it holds no "/") with the rest as
  // its arguments, in the program's own environment and working folder,
  // without a shell. The child leads a new process group; its standard input
  // and output are pipes that stay open while this object lives, its standard
  // error goes to /dev/null, and it inherits no other descriptor. It dies
  // with the thread that started it, and end_child_groups() ends it. Fails
  // with the system's error when the program cannot be started.
  static std::expected<ProcessGroupChild, std::error_code> start(const std::vector<std::string>& argv);

  ProcessGroupChild(ProcessGroupChild&& other) noexcept;
  ProcessGroupChild& operator=(ProcessGroupChild&& other) noexcept;
  ProcessGroupChild(const ProcessGroupChild&) = delete;
  ProcessGroupChild& operator=(const ProcessGroupChild&) = delete;
  // Ends the group as end_group() does.
  ~ProcessGroupChild();

  pid_t pid() const { return tree_.program; }

  // How the child ended, or nothing while it runs, without waiting; it
  // counts as ended once nothing it started runs any more. Nothing is reaped
  // here, so the ids cannot be reused before end_group().
  std::expected<std::optional<ExitStatus>, std::error_code> poll() const;

  // As poll(), but waits up to `limit` for the child to end, answering
  // within a few milliseconds of its end; nothing when it still runs then.
  std::expected<std::optional<ExitStatus>, std::error_code> wait(std::chrono::milliseconds limit) const;

  // Kills the child and every process below it, those that left its group
  // included, reaps them and closes the pipes.
  void end_group();

 private:
  explicit ProcessGroupChild(ChildTree tree) : tree_(std::move(tree)) {}

  ChildTree tree_;
};

}  // namespace zyq::platform
