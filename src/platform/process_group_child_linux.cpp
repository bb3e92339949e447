#include "platform/process_group_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/child_tree.h"
#include "platform/program_search.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code error_of(int code) { return {code, std::system_category()}; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<ProcessGroupChild, std::error_code> ProcessGroupChild::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(error_of(EINVAL));
  const auto program = find_program(argv.front());
  if (!program) return std::unexpected(error_of(ENOENT));
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
  UniqueFd input_read(input[0]), input_write(input[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
  UniqueFd output_read(output[0]), output_write(output[1]);
  auto started = start_child_tree(
      {.program = *program, .argv = argv, .input = input_read.get(), .output = output_write.get()});
  if (!started) return std::unexpected(started.error());
  return ProcessGroupChild(*started, input_write.release(), output_read.release());
}

ProcessGroupChild::ProcessGroupChild(ProcessGroupChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)) {}

ProcessGroupChild& ProcessGroupChild::operator=(ProcessGroupChild&& other) noexcept {
  if (this != &other) {
    end_group();
    pid_ = std::exchange(other.pid_, -1);
    keeper_ = std::exchange(other.keeper_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
  }
  return *this;
}

ProcessGroupChild::~ProcessGroupChild() { end_group(); }

std::expected<std::optional<ProcessGroupChild::Ended>, std::error_code> ProcessGroupChild::poll() const {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(keeper_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(error_of(errno));
  }
  if (info.si_pid == 0) return std::optional<Ended>();
  if (info.si_code == CLD_EXITED) return Ended{info.si_status};
  return Ended{128 + info.si_status};
}

void ProcessGroupChild::end_group() {
  if (keeper_ > 0) {
    end_child_tree(keeper_);
    reap_child_tree(keeper_);
  }
  release();
}

void ProcessGroupChild::release() {
  pid_ = -1;
  keeper_ = -1;
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
}

}  // namespace zyq::platform
