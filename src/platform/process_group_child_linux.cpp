#include "platform/process_group_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace zyq::platform {
namespace {

std::error_code error_of(int code) { return {code, std::system_category()}; }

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
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<ProcessGroupChild, std::error_code> ProcessGroupChild::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(error_of(EINVAL));
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(input[0]);
    ::close(input[1]);
    return std::unexpected(error_of(saved));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Every descriptor is opened close-on-exec already; this also covers those
  // that libraries opened without it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // A fresh group with the default signal handling and an empty mask, so the
  // child reacts to signals as if a shell had started it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  ::close(input[0]);
  ::close(output[1]);
  if (rc != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return std::unexpected(error_of(rc));
  }
  return ProcessGroupChild(pid, input[1], output[0]);
}

ProcessGroupChild::ProcessGroupChild(ProcessGroupChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)) {}

ProcessGroupChild& ProcessGroupChild::operator=(ProcessGroupChild&& other) noexcept {
  if (this != &other) {
    end_group();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
  }
  return *this;
}

ProcessGroupChild::~ProcessGroupChild() { end_group(); }

std::expected<std::optional<ProcessGroupChild::Ended>, std::error_code> ProcessGroupChild::poll() const {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(error_of(errno));
  }
  if (info.si_pid == 0) return std::optional<Ended>();
  if (info.si_code == CLD_EXITED) return Ended{info.si_status};
  return Ended{128 + info.si_status};
}

void ProcessGroupChild::end_group() {
  if (pid_ > 0) {
    // The child is not reaped yet, so its id, which is also the group's,
    // cannot have passed to an unrelated process. The child itself is killed
    // by its id too, in case it left the group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  release();
}

void ProcessGroupChild::release() {
  pid_ = -1;
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
}

}  // namespace zyq::platform
