/*
 * Exercises run_child and run_captured: what a finished child hands back (both streams, its exit
 * code and how it ended), the clean start it gets (empty stdin, only the standard descriptors, its
 * own process group, a chosen working folder), and how the processes it started are ended by the
 * time limit, by end_child_groups, by restart_as and when the calling program is killed. The tests
 * on descendants share one pattern: the shell script writes a pid into a file under a TempHome,
 * read_pid waits for that number, and test::wait_until_ended checks that the process has gone.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_groups.h"
#include "platform/program_restart.h"
#include "support/process_probe.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

using namespace std::chrono_literals;

// Wraps a script as "/bin/sh -c"; the 10s default ends a run that hangs, and the timeout tests
// pass a shorter limit.
ChildRequest shell(std::string script, std::chrono::milliseconds limit = 10s) {
  return {.program = "/bin/sh", .arguments = {"-c", std::move(script)}, .time_limit = limit};
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
  auto done = run_child(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status.end, ChildEnd::Exited);
  EXPECT_EQ(done->status.code, 3);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");
}

TEST(ChildProcess, StdinIsEmptyAndOnlyTheStandardDescriptorsAreOpen) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  // cat would block until the limit if stdin were not empty, and the leaked descriptor, inherited
  // without close-on-exec, would raise the count from 4 to 5.
  auto done = run_child(shell("cat; ls /proc/self/fd | wc -l"));
  ::close(leaked);
  ASSERT_TRUE(done);
  // 0, 1, 2 and the descriptor ls uses to read the folder.
  EXPECT_EQ(done->out, "4\n");
}

TEST(ChildProcess, RunsInItsOwnProcessGroupAndWorkingFolder) {
  // The fifth field of /proc/<pid>/stat is the process group id, so printing it next to $$ shows
  // whether the shell leads its own group.
  auto done = run_child({.program = "/bin/sh",
                         .arguments = {"-c", "cut -d' ' -f5 /proc/$$/stat; echo $$; pwd"},
                         .working_dir = "/tmp"});
  ASSERT_TRUE(done);
  std::istringstream lines(done->out);
  std::string group, pid, folder;
  lines >> group >> pid >> folder;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(folder, "/tmp");
}

TEST(ChildProcess, TheLimitKillsTheWholeGroup) {
  const test::TempHome home;
  const std::filesystem::path pid_file = home.path("child.pid");
  const auto started = std::chrono::steady_clock::now();
  // The backgrounded sleep records its pid and the shell waits on it; with a 500ms limit, a run
  // under 5s shows the limit ended it rather than the 30s sleep.
  auto done = run_child(shell("sleep 30 & echo $! > " + pid_file.string() + "; wait", 500ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status.end, ChildEnd::TimedOut);
  EXPECT_LT(took, 5s);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  std::filesystem::remove(pid_file);
  ASSERT_GT(grandchild, 0);
  // Only the shell is the direct child, so this checks that the grandchild in its group was killed
  // as well.
  EXPECT_TRUE(test::wait_until_ended(grandchild));
}

// Polls about 5s (500 tries at 10ms) until the file holds a positive number; an empty or
// half-written file just waits, and 0 means nothing came, which callers catch with ASSERT_GT.
pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Descendants that left the program's process group, or its session, and
// orphans whose parent already ended are killed with the program all the
// same: the limit leaves nothing behind.
TEST(ChildProcess, TheLimitKillsEveryDescendant) {
  const test::TempHome home;
  const std::filesystem::path pid_file = home.path("child.pid");
  // Writes down its own id, then sleeps under it.
  const std::string escape = "sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 30'";
  // In the first case setsid moves the descendant out of the group and session; in the second the
  // subshell exits at once, so the descendant is also orphaned and reparented before the limit
  // hits.
  const std::pair<const char*, std::string> cases[] = {
      {"own session", "setsid " + escape + " & wait"},
      {"orphan in its own session", "(setsid " + escape + " &) ; sleep 30"},
  };
  for (const auto& [label, script] : cases) {
    SCOPED_TRACE(label);
    // Clearing the file first keeps read_pid from returning the previous case's pid.
    std::filesystem::remove(pid_file);
    auto done = run_child(shell(script, 500ms));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status.end, ChildEnd::TimedOut);
    const pid_t descendant = read_pid(pid_file);
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(test::wait_until_ended(descendant, 2s));
  }
  std::filesystem::remove(pid_file);
}


// The child, what it started in its group and what left the group all end
// with a program that is killed.
TEST(ChildProcess, TheChildEndsWhenTheProgramIsKilled) {
  const test::TempHome home;
  const std::filesystem::path pid_file = home.path("child.pid");
  const std::pair<const char*, std::string> cases[] = {
      {"the child", "echo $$ > " + pid_file.string() + "; exec sleep 30"},
      {"its child", "sleep 30 & echo $! > " + pid_file.string() + "; wait"},
      {"its child in a session of its own",
       "setsid sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 30' & wait"},
  };
  for (const auto& [label, script] : cases) {
    SCOPED_TRACE(label);
    std::filesystem::remove(pid_file);
    // The forked process stands in for the program; SIGKILL gives its run_child no chance to
    // return, so the 60s limit plays no part in the child ending.
    const pid_t program = ::fork();
    if (program == 0) {
      (void)run_child(shell(script, 60s));
      ::_exit(0);
    }
    // Waiting for the pid also makes sure the child was started before the program is killed.
    const pid_t child = read_pid(pid_file);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test::wait_until_ended(child, 2s));
  }
  std::filesystem::remove(pid_file);
}

TEST(ChildProcess, EndingTheChildGroupsEndsEveryRunningChildAndItsChildren) {
  const test::TempHome home;
  const std::filesystem::path pid_file = home.path("child.pid");
  std::filesystem::remove(pid_file);
  std::expected<ChildOutcome, std::error_code> done;
  // run_child waits on its own thread so that end_child_groups can be called while the run is in
  // progress; the run is then reported as Signalled, not TimedOut.
  std::thread waiter([&] { done = run_child(shell("sleep 30 & echo $! > " + pid_file.string() + "; wait", 60s)); });
  const pid_t grandchild = read_pid(pid_file);
  end_child_groups();
  waiter.join();
  std::filesystem::remove(pid_file);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status.end, ChildEnd::Signalled);
  EXPECT_TRUE(test::wait_until_ended(grandchild));
}

// A restart replaces the program: what a waiting run started ends first,
// the children of its child included.
TEST(ChildProcess, ARestartEndsEveryRunningChildAndItsChildren) {
  const test::TempHome home;
  const std::filesystem::path pid_file = home.path("child.pid");
  std::filesystem::remove(pid_file);
  const pid_t program = ::fork();
  if (program == 0) {
    // The run is left on a detached thread because restart_as replaces the whole process image and
    // nothing would join it.
    std::thread([&] { (void)run_child(shell("sleep 30 & echo $! > " + pid_file.string() + "; wait", 60s)); })
        .detach();
    // _exit(1) is reached only if the pid never showed up or restart_as returned.
    if (read_pid(pid_file) > 0) (void)restart_as("/bin/sleep", {"sleep", "5"});
    ::_exit(1);
  }
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  // The 2s wait is shorter than the 5s sleep the program became, so the grandchild must have ended
  // at the restart and not when the new image exits.
  EXPECT_TRUE(test::wait_until_ended(grandchild, 2s));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  std::filesystem::remove(pid_file);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  // An absolute path that does not exist reports no_such_file_or_directory.
  auto missing = run_child({.program = "/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // With ProgramLookup::SearchPath a name found nowhere on the path must also fail.
  auto searched = run_child({.program = "surely-no-such-program-here", .lookup = ProgramLookup::SearchPath});
  ASSERT_FALSE(searched);
}

TEST(CapturedRun, KeepsBothStreamsAndTheExitCode) {
  // The doubled backslash reaches printf as \n, so the expected output ends in one newline; "sh"
  // is given by name, not by path.
  const auto run = run_captured({"sh", "-c", "printf 'v1.2\\n'; printf 'oops' >&2; exit 3"}, 5s);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status.exit_code(), 3);
  // exit_code() gives 3 here, and the end is not TimedOut, so the 5s limit did not stop the run.
  EXPECT_NE(run->status.end, ChildEnd::TimedOut);
  EXPECT_EQ(run->out, "v1.2\n");
  EXPECT_EQ(run->err, "oops");
}

TEST(CapturedRun, AMissingProgramIsAnError) {
  const auto run = run_captured({"no-such-program-anywhere", "--version"}, 5s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zyq::platform
