/*
 * Starts a program detached from this process through a double fork and returns its process id. A
 * pipe carries the outcome back. The middle process makes a new session, forks the process that
 * runs the program, reports that process's id and exits at once. This process reaps the middle,
 * then reads the pipe until it closes.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/detached_start.h"
#include "platform/program_exec.h"
#include "platform/program_search.h"
#include "platform/start_report.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

// Reads errno when called, so it must come straight after the failing call.
std::error_code last_error() { return {errno, std::system_category()}; }

// Only async-signal-safe calls in the forked processes: the caller may have
// threads.
[[noreturn]] void fail(int fd, int error) {
  // `_exit` skips atexit handlers and stdio flushing, which belong to the parent's state. This
  // process's status is never examined.
  send_start_report(fd, StartReport::Failed, error);
  ::_exit(127);
}

}  // namespace

std::expected<std::uint32_t, std::error_code> start_detached(const DetachedProgram& program) {
  // With no argument there is no program name to look up.
  if (program.argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto path = find_program(program.argv.front());
  if (!path) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));

  // Everything the children need is made before the fork.
  std::optional<std::filesystem::path> working_dir;
  // An empty folder stays nullopt, so no folder is passed on.
  if (!program.working_dir.empty()) working_dir = program.working_dir;
  const PreparedExec exec(*path, program.argv, working_dir);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::unexpected(last_error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  UniqueFd report_read = std::move(report->read);
  UniqueFd report_write = std::move(report->write);

  // The middle process exits right after the second fork. That leaves the program with no parent
  // here.
  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_error());
  if (middle == 0) {
    report_read.release();
    // The new session detaches the middle from this terminal. Its child is then no session leader.
    if (::setsid() < 0) fail(report_write.get(), errno);
    const pid_t server = ::fork();
    if (server < 0) fail(report_write.get(), errno);
    if (server == 0) {
      const int out = program.output_fd >= 0 ? program.output_fd : null_fd.get();
      exec_prepared(exec, {.input = null_fd.get(), .output = out, .error = out}, report_write.get());
    }
    send_start_report(report_write.get(), StartReport::Started, server);
    ::_exit(0);
  }
  // The parent drops its write end. Only the children's copies can then keep the pipe open.
  report_write.reset();
  // Retries only on EINTR. A failed report already shows up in the pipe.
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The pipe closes when the program has started (close-on-exec) or its
  // process has failed and ended.
  const StartOutcome outcome = read_start_reports(report_read.get());
  const int error = outcome.error;
  const auto started = static_cast<std::uint32_t>(outcome.started);
  // A reported error wins over any reported pid.
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  // No error and no pid means nothing valid was reported, for example when the middle died first.
  if (started == 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  return started;
}

}  // namespace zyq::platform
