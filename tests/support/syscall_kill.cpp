/*
 * Runs a program under ptrace and kills it with SIGKILL as it enters a chosen system call after
 * its getppid mark, and picks which call counts to try. The child installs a seccomp filter that
 * traps only getppid, so the parent resumes it with PTRACE_CONT until that seccomp stop. From then
 * on it resumes with PTRACE_SYSCALL and counts every syscall-entry stop. kill_points chooses the
 * counts a test passes to run_traced as kill_at.
 */
#include "support/syscall_kill.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <string_view>

namespace zyq::test {
namespace {

// In the child: stop for the tracer at getppid, the mark, and at nothing
// else.
void trace_only_the_mark() {
  // The number of the call is loaded first; on getppid the jump falls through to RET_TRACE, on any
  // other call it skips one instruction to RET_ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = sizeof filter / sizeof filter[0], .filter = filter};
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

}  // namespace

TracedRun run_traced(const std::vector<std::string>& args, bool trace, std::optional<long> kill_at) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The filter is in place before the SIGSTOP, and the stop holds the child until the parent has
    // set PTRACE_O_TRACESECCOMP. A filter stays across execv, so it governs the program that is
    // run.
    if (trace) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      trace_only_the_mark();
      ::raise(SIGSTOP);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TracedRun traced;
  int status = 0;
  if (!trace) {
    ::waitpid(pid, &status, 0);
    // A child ended by a signal keeps the -1 exit code.
    traced.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return traced;
  }
  ::waitpid(pid, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
  // marked switches the resume mode once the seccomp stop for getppid has come. mark_entry_seen
  // lets only the first entry stop that follows be taken as the mark itself.
  bool marked = false;
  bool mark_entry_seen = false;
  // The signal the child stopped on, handed back on the next resume so that the program still
  // receives its own signals.
  int deliver = 0;
  while (true) {
    ::ptrace(marked ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    deliver = 0;
    // If waitpid fails, the loop ends and exit_code stays -1.
    if (::waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status)) {
      traced.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    // A seccomp event stop puts PTRACE_EVENT_SECCOMP in the bits above SIGTRAP. The filter traps
    // only getppid, so this stop is the mark.
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      marked = true;
      continue;
    }
    // With PTRACE_O_TRACESYSGOOD, syscall stops report SIGTRAP|0x80, which sets them apart from
    // signal and event stops.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // exec and other ptrace events are not the child's signals.
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
    // Exit stops are skipped, so each call is counted once, as it goes in.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (!mark_entry_seen && info.entry.nr == SYS_getppid) {
      mark_entry_seen = true;  // the mark itself, seen again on its way in
      continue;
    }
    mark_entry_seen = true;
    ++traced.calls_after_mark;
    // With kill_at 3, the kill comes at the third counted entry, before that call runs:
    // calls_after_mark is 3, killed is true and exit_code stays -1.
    if (kill_at && traced.calls_after_mark == *kill_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      traced.killed = true;
      break;
    }
  }
  return traced;
}

// With ZYQ_KILL_POINTS=all, this returns every count from 1 to total. Otherwise it returns a
// sorted sample.
std::vector<long> kill_points(long total, long sample) {
  const char* choice = std::getenv("ZYQ_KILL_POINTS");
  std::vector<long> points;
  if (choice != nullptr && std::string_view(choice) == "all") {
    for (long k = 1; k <= total; ++k) points.push_back(k);
    return points;
  }
  // The set drops duplicates and keeps the points in ascending order.
  std::set<long> chosen = {1, 2, total};
  // For total 100 and sample 16: i=1 gives 1+99/15=7, i=2 gives 1+198/15=14, and i=15 gives
  // 1+99=100. The sample starts at 1 and ends at total.
  for (long i = 0; i < sample; ++i) chosen.insert(1 + i * (total - 1) / (sample - 1));
  points.assign(chosen.begin(), chosen.end());
  return points;
}

}  // namespace zyq::test
