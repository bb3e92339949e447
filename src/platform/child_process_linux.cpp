#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/child_process.h"
#include "platform/program_search.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace zyq::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamCap = 4 * 1024 * 1024;

std::error_code last_error() { return {errno, std::system_category()}; }

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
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

// Reads what is there; false once the stream has ended.
bool drain(int fd, std::string& into) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, std::min(static_cast<std::size_t>(got), kStreamCap - std::min(kStreamCap, into.size())));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

std::expected<CapturedRun, std::error_code> run_captured(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto program = find_program(argv.front());
  if (!program) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // The child's ends block like ordinary output.
  ::fcntl(out_write.get(), F_SETFL, 0);
  ::fcntl(err_write.get(), F_SETFL, 0);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (failed != 0) return std::unexpected(std::error_code(failed, std::system_category()));
  out_write.reset();
  err_write.reset();

  CapturedRun run;
  const auto deadline = Clock::now() + limit;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && !run.timed_out) {
    pollfd items[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(items, 2, milliseconds_until(deadline));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) run.timed_out = true;
    if (out_open && items[0].revents != 0) out_open = drain(out_read.get(), run.standard_output);
    if (err_open && items[1].revents != 0) err_open = drain(err_read.get(), run.standard_error);
  }

  // The output has closed; the program itself still gets what is left of
  // the limit to exit.
  int status = 0;
  bool reaped = false;
  while (!run.timed_out && !reaped) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped = true;
    } else if (done < 0 && errno != EINTR) {
      return run;
    } else if (Clock::now() >= deadline) {
      run.timed_out = true;
    } else {
      ::usleep(2000);
    }
  }
  if (run.timed_out) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace zyq::platform
