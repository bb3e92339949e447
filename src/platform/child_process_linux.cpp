#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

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

// posix_spawn's attribute and action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
  // Descriptors the caller opened without close-on-exec (a lock file, a
  // socket) must not outlive us in the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (request.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str());

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);

  pid_t pid = -1;
  const int failed = request.lookup == ProgramLookup::SearchPath
                         ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
                         : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (failed != 0) return std::unexpected(std::error_code(failed, std::system_category()));
  out_pipe->write.reset();
  err_pipe->write.reset();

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
