/*
 * Makes the argument and environment arrays before a fork and, in the forked child, turns that
 * process into the program. PreparedExec keeps pointers into its own strings, so it must not move
 * once built. exec_prepared resets signals, sets up the three streams, marks other descriptors
 * close-on-exec, changes folder and calls execve; on any failure it sends a Failed start report
 * and exits with 127.
 */
#include "platform/program_exec.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/start_report.h"

extern char** environ;

namespace zyq::platform {

PreparedExec::PreparedExec(const std::filesystem::path& program, std::vector<std::string> argv,
                           const std::optional<std::filesystem::path>& working_dir,
                           std::optional<std::vector<std::string>> environment)
    : program_(program.string()), words_(std::move(argv)), environment_(std::move(environment)) {
  // With no arguments the program's path becomes argv[0].
  if (words_.empty()) words_.push_back(program_);
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  if (working_dir) working_dir_ = working_dir->string();
  if (environment_) {
    for (std::string& entry : *environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
}

std::expected<Pipe, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

namespace {

// From here on only async-signal-safe calls.

[[noreturn]] void fail(int report, int error) {
  send_start_report(report, StartReport::Failed, error);
  ::_exit(127);
}

// Marks every descriptor above the standard three close-on-exec: those the
// caller opened without the flag (a lock file, a socket) must not outlive
// the exec, while the report pipe stays usable until then.
void close_inherited_on_exec() {
  // close_range marks the whole range in one call; where that fails, each descriptor below 65536
  // is marked one by one, and fcntl on one that is not open just fails.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

void default_signal_handlers() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
}

void exec_prepared(const PreparedExec& prepared, ExecStreams streams, int report) {
  default_signal_handlers();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 clears close-on-exec on the copies, so the three streams outlive the exec even when their
  // sources are close-on-exec.
  if (::dup2(streams.input, STDIN_FILENO) < 0 || ::dup2(streams.output, STDOUT_FILENO) < 0 ||
      ::dup2(streams.error, STDERR_FILENO) < 0) {
    fail(report, errno);
  }
  close_inherited_on_exec();
  if (prepared.working_dir() != nullptr && ::chdir(prepared.working_dir()) != 0) fail(report, errno);
  ::execve(prepared.program(), prepared.argv(), prepared.environment() != nullptr ? prepared.environment() : environ);
  fail(report, errno);
}

}  // namespace zyq::platform
