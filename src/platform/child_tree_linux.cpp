#include "platform/child_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_groups.h"
#include "platform/program_exec.h"
#include "platform/program_search.h"
#include "platform/start_report.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The name a keeper gives itself (at most 15 bytes, the kernel's limit), by
// which a later run tells our keepers from other copies of this executable.
constexpr char kKeeperName[] = "updater-keeper";
static_assert(sizeof kKeeperName <= 16);

enum class Flow { ToProgram, FromProgram };

// Makes the pipe of one piped stream: `theirs` becomes the program's end,
// `ours` the caller's.
std::error_code join_stream(ChildStream kind, Flow flow, UniqueFd& theirs, UniqueFd& ours) {
  if (kind == ChildStream::Null) return {};
  auto made = make_pipe();
  if (!made) return made.error();
  theirs = std::move(flow == Flow::ToProgram ? made->read : made->write);
  ours = std::move(flow == Flow::ToProgram ? made->write : made->read);
  return {};
}

// A ChildTreeWatch as the keeper reads it after fork: paths prepared before.
struct WatchPaths {
  const char* beat = nullptr;
  const char* ended = nullptr;
  // `from`, `to` pairs.
  const char* const* copies = nullptr;
  std::size_t copy_count = 0;
};

struct Plan {
  const PreparedExec& exec;
  ExecStreams streams;
  int report;
  pid_t parent;
  WatchPaths watch;
};

// From here to the end of the namespace only async-signal-safe calls: the
// keeper is forked from a program with threads.

// The signals that ask the keeper to end the tree, and the one that says
// something below it ended. The keeper takes them with sigwaitinfo only.
sigset_t keeper_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

[[noreturn]] void run_program(const Plan& plan, pid_t keeper) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeper) ::_exit(127);
  exec_prepared(plan.exec, plan.streams, plan.report);
}

// The parent's id in /proc/PID/stat, or -1. The name field may hold any
// bytes, ')' included, so the fields are counted from its last ')'.
pid_t parent_of(const char* pid_name) {
  char path[64] = "/proc/";
  std::size_t length = std::strlen(path);
  for (const char* c = pid_name; *c != '\0' && length < sizeof path - 8; ++c) path[length++] = *c;
  std::memcpy(path + length, "/stat", 6);
  ssize_t got = -1;
  char text[1024];
  {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    got = ::read(fd.get(), text, sizeof text - 1);
  }
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* after_name = std::strrchr(text, ')');
  // ") S PPID ..."
  if (after_name == nullptr || after_name[1] != ' ' || after_name[2] == '\0' || after_name[3] != ' ') return -1;
  pid_t parent = 0;
  for (const char* c = after_name + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  return parent;
}

struct DirectoryEntry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Appends the decimal digits of `value` to `text` at `length`.
std::size_t put_number(char* text, std::size_t length, pid_t value) {
  char digits[16];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) text[length++] = digits[--count];
  return length;
}

// Kills the children the kernel lists for the keeper; false when it keeps
// no such list.
bool kill_listed_children(pid_t self) {
  char path[64] = "/proc/self/task/";
  std::size_t length = put_number(path, std::strlen(path), self);
  std::memcpy(path + length, "/children", 10);
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char text[4096];
  pid_t pid = 0;
  while (true) {
    const ssize_t got = ::read(fd.get(), text, sizeof text);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        pid = pid * 10 + (text[i] - '0');
      } else {
        if (pid > 0) ::kill(pid, SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) ::kill(pid, SIGKILL);
  return true;
}

// Kills every child of the keeper. The keeper is the only one that reaps
// them, so none of their ids can have passed to another process.
void kill_children_of(pid_t self) {
  if (kill_listed_children(self)) return;
  const UniqueFd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  alignas(8) char entries[8192];
  while (true) {
    const long got = ::syscall(SYS_getdents64, dir.get(), entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(entries + at);
      at += entry->length;
      if (entry->name[0] < '1' || entry->name[0] > '9') continue;
      pid_t pid = 0;
      for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (parent_of(entry->name) == self) ::kill(pid, SIGKILL);
    }
  }
}

// How often the keeper touches a watch's beat.
constexpr long kBeatNanoseconds = 500'000'000;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Touches the watch's beat when half a second has passed since the last.
void beat(const WatchPaths& watch, std::int64_t& last) {
  if (watch.beat == nullptr) return;
  const std::int64_t now = monotonic_ns();
  if (last != 0 && now - last < kBeatNanoseconds) return;
  ::utimensat(AT_FDCWD, watch.beat, nullptr, 0);
  last = now;
}

// Copies `from` to `to`; an absent `from` leaves no `to`.
void copy_left_file(const char* from, const char* to) {
  ::unlink(to);
  const UniqueFd in(::open(from, O_RDONLY | O_CLOEXEC));
  if (!in) return;
  const UniqueFd out(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(out.get(), buffer + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A part of the file would be taken for its bytes.
        ::unlink(to);
        return;
      }
      written += put;
    }
  }
}

// Once nothing below the keeper runs: the copies, then the end.
void record_end(const WatchPaths& watch) {
  if (watch.ended == nullptr) return;
  for (std::size_t i = 0; i < watch.copy_count; ++i) copy_left_file(watch.copies[2 * i], watch.copies[2 * i + 1]);
  ::unlink(watch.ended);
  const UniqueFd ended(::open(watch.ended, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// Waits until the program has ended (true, `status` set) or someone asks
// for the end (false), keeping the watch's beat. Orphans that end by
// themselves are reaped meanwhile.
bool wait_for_program(pid_t program, const sigset_t& ends, const WatchPaths& watch, int& status) {
  std::int64_t last_beat = 0;
  while (true) {
    beat(watch, last_beat);
    while (true) {
      int ended = 0;
      const pid_t done = ::waitpid(-1, &ended, WNOHANG);
      if (done <= 0) break;
      if (done == program) {
        status = ended;
        return true;
      }
    }
    siginfo_t info;
    const timespec pause{0, kBeatNanoseconds};
    const int sig = ::sigtimedwait(&ends, &info, &pause);
    if (sig < 0 || sig == SIGCHLD) continue;
    return false;
  }
}

// Kills and reaps everything below the keeper. Whatever a killed process
// leaves behind is adopted by the keeper and killed in a later round, until
// the keeper has no child at all. A child that came while the keeper was
// looking is found at the latest after a short pause.
void end_everything_below(pid_t self, pid_t program, const WatchPaths& watch, int& status) {
  std::int64_t last_beat = 0;
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  while (true) {
    int ended = 0;
    pid_t done = 0;
    while ((done = ::waitpid(-1, &ended, WNOHANG)) > 0) {
      if (done == program) status = ended;
    }
    if (done < 0 && errno != EINTR) return;  // no child left
    beat(watch, last_beat);
    kill_children_of(self);
    const timespec pause{0, 50'000'000};
    ::sigtimedwait(&child_ended, nullptr, &pause);
  }
}

// Ends the keeper the way the program ended, so its waiter sees the
// program's own exit code or signal.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(sig, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Starts with every signal blocked.
[[noreturn]] void keep(const Plan& plan) {
  const sigset_t ends = keeper_signals();
  // A killed program does not leave its children's children running.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != plan.parent) ::_exit(127);
  default_signal_handlers();
  // A stop from the terminal (Ctrl-Z) stops the program that started the
  // keeper, never the keeper: it goes on keeping the beat for as long as
  // the tree below it acts.
  sigset_t blocked = ends;
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&blocked, sig);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  // Orphans below the keeper come to it, not to init: a process that left
  // the program's group or session is still ours to end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t self = ::getpid();
  const pid_t program = ::_Fork();
  if (program < 0) {
    send_start_report(plan.report, StartReport::Failed, errno);
    ::_exit(127);
  }
  if (program == 0) run_program(plan, self);
  // Named only now, so that the program never bears the name before its exec.
  ::prctl(PR_SET_NAME, kKeeperName);
  ::setpgid(program, program);  // also here, so the group exists before anyone signals it
  send_start_report(plan.report, StartReport::Started, program);
  // The keeper holds nothing of ours: no lock, socket or pipe stays open
  // because of it.
  ::close_range(0, ~0U, 0);
  int status = 0;
  if (!wait_for_program(program, ends, plan.watch, status)) status = SIGKILL;  // the status of a process that SIGKILL ended
  end_everything_below(self, program, plan.watch, status);
  record_end(plan.watch);
  end_as(status);
}

}  // namespace

std::expected<ChildTree, std::error_code> start_child_tree(const ChildTreeStart& start) {
  std::filesystem::path program = start.program;
  if (start.lookup == ProgramLookup::SearchPath) {
    auto found = find_program(start.program.string());
    if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    program = std::move(*found);
  }
  const PreparedExec exec(program, start.argv, start.working_dir, start.environment);

  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::unexpected(last_error());
  // The program's ends of its pipes; ours go into the tree.
  ChildTree tree;
  UniqueFd input, output, error;
  if (auto failed = join_stream(start.input, Flow::ToProgram, input, tree.input)) return std::unexpected(failed);
  if (auto failed = join_stream(start.output, Flow::FromProgram, output, tree.output)) return std::unexpected(failed);
  if (auto failed = join_stream(start.error, Flow::FromProgram, error, tree.error)) return std::unexpected(failed);
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  const auto or_null = [&](const UniqueFd& fd) { return fd ? fd.get() : null_fd.get(); };
  // The watch's paths as the keeper reads them, made before the fork.
  std::vector<std::string> watch_texts;
  std::vector<const char*> copies;
  WatchPaths watch;
  if (start.watch) {
    watch_texts.push_back(start.watch->beat.string());
    watch_texts.push_back(start.watch->ended.string());
    for (const auto& [from, to] : start.watch->copies) {
      watch_texts.push_back(from.string());
      watch_texts.push_back(to.string());
    }
    for (std::size_t i = 2; i < watch_texts.size(); ++i) copies.push_back(watch_texts[i].c_str());
    watch = {.beat = watch_texts[0].c_str(),
             .ended = watch_texts[1].c_str(),
             .copies = copies.data(),
             .copy_count = start.watch->copies.size()};
  }
  const Plan plan{exec, {or_null(input), or_null(output), or_null(error)}, report->write.get(), ::getpid(), watch};

  // No handler of ours may run in the keeper before it has set up its own
  // signal handling.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t keeper = ::fork();
  if (keeper == 0) keep(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (keeper < 0) return std::unexpected(std::error_code(fork_error, std::system_category()));
  remember_child_group(keeper);
  report->write.reset();

  // The pipe closes once the program runs (close-on-exec) or it and the
  // keeper have given up.
  const StartOutcome outcome = read_start_reports(report->read.get());
  tree.keeper = keeper;
  tree.program = outcome.started;
  int failure = outcome.error;
  if (failure == 0 && tree.program <= 0) failure = ECHILD;
  if (failure != 0) {
    reap_child_tree(keeper);
    return std::unexpected(std::error_code(failure, std::system_category()));
  }
  return tree;
}

void end_child_tree(pid_t keeper) {
  if (keeper > 0) ::kill(keeper, SIGTERM);
}

ExitStatus reap_child_tree(pid_t keeper) {
  forget_child_group(keeper);
  int status = 0;
  while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_status_from_wait(status);
}

bool runs_own_executable(pid_t pid) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat theirs {};
  struct stat ours {};
  // The links name the executables each process runs, even after a rename.
  if (::stat((proc + "/exe").c_str(), &theirs) != 0 || ::stat("/proc/self/exe", &ours) != 0) return false;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

bool is_child_tree_keeper(pid_t pid) {
  if (!runs_own_executable(pid)) return false;
  const UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char name[32];
  const ssize_t got = ::read(fd.get(), name, sizeof name);
  return got > 0 && std::string_view(name, static_cast<std::size_t>(got)) == std::string(kKeeperName) + "\n";
}

}  // namespace zyq::platform
