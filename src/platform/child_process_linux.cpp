#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_tree.h"

namespace zyq::platform {
namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

}  // namespace

std::expected<ChildOutcome, std::error_code> run_child(const ChildRequest& request) {
  std::vector<std::string> argv{request.program.string()};
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  auto started = start_child_tree({.program = request.program,
                                   .lookup = request.lookup,
                                   .argv = std::move(argv),
                                   .working_dir = request.working_dir,
                                   .environment = request.environment,
                                   .output = ChildStream::Pipe,
                                   .error = ChildStream::Pipe,
                                   .watch = request.watch});
  if (!started) return std::unexpected(started.error());
  const pid_t keeper = started->keeper;
  const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
  if (request.on_started) request.on_started(started->program);

  ChildOutcome outcome;
  std::array<pollfd, 2> streams{pollfd{started->output.get(), POLLIN, 0}, pollfd{started->error.get(), POLLIN, 0}};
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
        streams[i].fd = -1;  // closed; the pipe still owns it
      }
    }
  }

  if (!timed_out) {
    // Both streams closed; the child may still be exiting. Hold it to the
    // same limit. The keeper is only looked at here: it is reaped below,
    // once it is off the list of children to end.
    while (true) {
      siginfo_t info{};
      const int looked = ::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT);
      if (looked == 0 && info.si_pid == keeper) {
        outcome.status = reap_child_tree(keeper);
        return outcome;
      }
      if (looked < 0 && errno != EINTR) break;
      if (remaining_ms(deadline) == 0) break;
      ::usleep(2000);
    }
  }
  // The keeper kills the program and everything below it, also what left
  // the program's group, and ends only when all of it is reaped.
  end_child_tree(keeper);
  reap_child_tree(keeper);
  outcome.status = {.end = ChildEnd::TimedOut};
  return outcome;
}

std::expected<ChildOutcome, std::error_code> run_captured(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return run_child({.program = argv.front(),
                    .lookup = ProgramLookup::SearchPath,
                    .arguments = {argv.begin() + 1, argv.end()},
                    .time_limit = limit});
}

}  // namespace zyq::platform
