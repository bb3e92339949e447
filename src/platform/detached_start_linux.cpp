#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detached_start.h"
#include "platform/program_search.h"
#include "platform/start_report.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Only async-signal-safe calls from here on: the caller may have threads.
[[noreturn]] void fail(int fd, int error) {
  send_start_report(fd, StartReport::Failed, error);
  ::_exit(127);
}

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
}

// Marks every descriptor above the standard three close-on-exec.
void close_inherited_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void run_program(int report_fd, int null_fd, int output_fd, const char* program, char* const* argv,
                              const char* working_dir) {
  reset_signals();
  const int out = output_fd >= 0 ? output_fd : null_fd;
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) {
    fail(report_fd, errno);
  }
  close_inherited_on_exec();
  if (working_dir != nullptr && ::chdir(working_dir) != 0) fail(report_fd, errno);
  ::execve(program, argv, environ);
  fail(report_fd, errno);
}

}  // namespace

std::expected<std::uint32_t, std::error_code> start_detached(const DetachedProgram& program) {
  if (program.argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto path = find_program(program.argv.front());
  if (!path) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));

  // Everything the children need is made before the fork.
  std::vector<char*> argv;
  for (const auto& argument : program.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* working_dir = program.working_dir.empty() ? nullptr : program.working_dir.c_str();
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::unexpected(last_error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(pipe_fds[0]), report_write(pipe_fds[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_error());
  if (middle == 0) {
    report_read.release();
    if (::setsid() < 0) fail(report_write.get(), errno);
    const pid_t server = ::fork();
    if (server < 0) fail(report_write.get(), errno);
    if (server == 0) {
      run_program(report_write.get(), null_fd.get(), program.output_fd, path->c_str(), argv.data(), working_dir);
    }
    send_start_report(report_write.get(), StartReport::Started, server);
    ::_exit(0);
  }
  report_write.reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The pipe closes when the program has started (close-on-exec) or its
  // process has failed and ended.
  const StartOutcome outcome = read_start_reports(report_read.get());
  const int error = outcome.error;
  const auto started = static_cast<std::uint32_t>(outcome.started);
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  if (started == 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  return started;
}

}  // namespace zyq::platform
