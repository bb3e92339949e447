/*
 * Owns a child tree made by start_child_tree: start() asks for PATH lookup and piped input and
 * output, poll() and wait() look at the keeper without reaping it, and end_group() kills and reaps
 * the tree and then holds an empty ChildTree. A move hands the tree over and sets the source's
 * keeper to -1, so the source ends nothing when it is destroyed.
 */
#include "platform/process_group_child.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace zyq::platform {

std::expected<ProcessGroupChild, std::error_code> ProcessGroupChild::start(const std::vector<std::string>& argv) {
  // An empty list names no program, so it fails with EINVAL before anything starts.
  if (argv.empty()) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  auto started = start_child_tree({.program = argv.front(),
                                   .lookup = ProgramLookup::SearchPath,
                                   .argv = argv,
                                   .input = ChildStream::Pipe,
                                   .output = ChildStream::Pipe});
  if (!started) return std::unexpected(started.error());
  return ProcessGroupChild(std::move(*started));
}

ProcessGroupChild::ProcessGroupChild(ProcessGroupChild&& other) noexcept : tree_(std::move(other.tree_)) {
  other.tree_.keeper = -1;
  other.tree_.program = -1;
}

ProcessGroupChild& ProcessGroupChild::operator=(ProcessGroupChild&& other) noexcept {
  if (this != &other) {
    // The tree held so far is ended first, so assignment never leaves one running unowned.
    end_group();
    tree_ = std::move(other.tree_);
    other.tree_.keeper = -1;
    other.tree_.program = -1;
  }
  return *this;
}

ProcessGroupChild::~ProcessGroupChild() { end_group(); }

std::expected<std::optional<ExitStatus>, std::error_code> ProcessGroupChild::poll() const {
  siginfo_t info{};
  // WNOWAIT leaves the keeper unreaped and WNOHANG returns at once; an interrupted call is
  // retried.
  while (::waitid(P_PID, static_cast<id_t>(tree_.keeper), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // Nothing has ended: waitid leaves si_pid at the zero that info was made with.
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  if (info.si_code == CLD_EXITED) return ExitStatus{.end = ChildEnd::Exited, .code = info.si_status};
  return ExitStatus{.end = ChildEnd::Signalled, .code = info.si_status};
}

std::expected<std::optional<ExitStatus>, std::error_code> ProcessGroupChild::wait(std::chrono::milliseconds limit) const {
  // The keeper is our own child and stays unreaped, so looking at it again
  // and again is cheap and always about the same process.
  constexpr auto kStep = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto ended = poll();
    if (!ended || *ended) return ended;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return ended;
    // Sleeps at most 5 ms: with 12 ms left the sleeps are 5, 5 and 2 ms, then a last poll answers.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
  }
}

void ProcessGroupChild::end_group() {
  if (tree_.keeper > 0) {
    end_child_tree(tree_.keeper);
    reap_child_tree(tree_.keeper);
  }
  tree_ = ChildTree{};
}

}  // namespace zyq::platform
