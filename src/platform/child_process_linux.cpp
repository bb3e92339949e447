#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_groups.h"
#include "platform/program_search.h"

extern char** environ;

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

struct SpawnPlan {
  const char* program;
  char* const* argv;
  const char* working_dir;  // nullptr: the caller's
  int out;
  int err;
  int report;  // the child writes its errno here when it cannot start
  pid_t parent;
};

// In the forked child, before exec: only calls that are safe after fork in
// a threaded program.
[[noreturn]] void become_child(const SpawnPlan& plan) {
  ::setpgid(0, 0);
  // The direct child dies with the thread that waits for it, so a killed
  // program never leaves npm writing into a profile.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = ::open("/dev/null", O_RDONLY);
  int failure = 0;
  if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(plan.out, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err, STDERR_FILENO) < 0) {
    failure = errno;
  }
  // Keep only the report pipe (close-on-exec) beside the standard three:
  // descriptors the caller opened without close-on-exec (a lock file, a
  // socket) must not outlive us in the child.
  int report = plan.report;
  if (failure == 0 && report != 3) {
    report = ::dup3(plan.report, 3, O_CLOEXEC) < 0 ? plan.report : 3;
  }
  ::close_range(report + 1, ~0U, 0);
  if (report > 3) ::close_range(3, report - 1, 0);
  if (failure == 0 && plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) failure = errno;
  if (failure == 0) {
    ::execve(plan.program, plan.argv, environ);
    failure = errno;
  }
  [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Starts the child as become_child describes; the error is why it could
// not start.
std::expected<pid_t, std::error_code> spawn(const std::filesystem::path& program, std::vector<char*>& argv,
                                            const std::optional<std::filesystem::path>& working_dir, int out,
                                            int err) {
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  const std::string program_text = program.string();
  const std::string working_text = working_dir ? working_dir->string() : std::string();
  const SpawnPlan plan{program_text.c_str(), argv.data(), working_dir ? working_text.c_str() : nullptr, out, err,
                       report->write.get(), ::getpid()};
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) become_child(plan);
  ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  report->write.reset();
  int failure = 0;
  ssize_t got = -1;
  do {
    got = ::read(report->read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(failure, std::system_category()));
  }
  return pid;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::expected<ChildOutcome, std::error_code> run_child(const ChildRequest& request) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  std::vector<std::string> argv_text;
  argv_text.push_back(request.program.string());
  argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::filesystem::path program = request.program;
  if (request.lookup == ProgramLookup::SearchPath) {
    auto found = find_program(request.program.string());
    if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    program = std::move(*found);
  }
  auto started = spawn(program, argv, request.working_dir, out_pipe->write.get(), err_pipe->write.get());
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  out_pipe->write.reset();
  err_pipe->write.reset();
  remember_child_group(pid);
  struct Forget {
    pid_t group;
    ~Forget() { forget_child_group(group); }
  } forget{pid};

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
  std::array<pollfd, 2> streams{pollfd{out_pipe->read.get(), POLLIN, 0}, pollfd{err_pipe->read.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  bool timed_out = false;
  char buffer[16384];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const int wait = remaining_ms(deadline);
    if (wait == 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(streams.data(), streams.size(), wait);
    if (ready < 0 && errno != EINTR) {
      timed_out = true;  // cannot watch the child any more: end it rather than wait blind
      break;
    }
    for (std::size_t i = 0; ready > 0 && i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        streams[i].fd = -1;  // closed; the Fd object still owns it
      }
    }
  }

  if (!timed_out) {
    // Both streams closed; the child may still be exiting. Hold it to the
    // same limit.
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        outcome.end = WIFSIGNALED(status) ? ChildEnd::Signalled : ChildEnd::Exited;
        outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
        return outcome;
      }
      if (done < 0 && errno != EINTR) return outcome;
      if (remaining_ms(deadline) == 0) break;
      ::usleep(2000);
    }
  }
  ::kill(-pid, SIGKILL);
  wait_for(pid);
  outcome.end = ChildEnd::TimedOut;
  return outcome;
}

std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto outcome = run_child({.program = argv.front(),
                            .lookup = ProgramLookup::SearchPath,
                            .arguments = {argv.begin() + 1, argv.end()},
                            .time_limit = limit});
  if (!outcome) return std::unexpected(outcome.error());
  CapturedRun run{.timed_out = outcome->end == ChildEnd::TimedOut,
                  .standard_output = std::move(outcome->out),
                  .standard_error = std::move(outcome->err)};
  if (outcome->end == ChildEnd::Exited) run.exit_code = outcome->code;
  return run;
}

}  // namespace zyq::platform
