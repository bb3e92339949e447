#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/process_table.h"
#include "platform/stand_in.h"

namespace zyq::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, KeepsBothStreamsAndTheExitCode) {
  const auto run = run_captured({"sh", "-c", "printf 'v1.2\\n'; printf 'oops' >&2; exit 3"}, 5s);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->standard_output, "v1.2\n");
  EXPECT_EQ(run->standard_error, "oops");
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  const auto run = run_captured({"no-such-program-anywhere", "--version"}, 5s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::no_such_file_or_directory);
}

// The limit ends the program and whatever it started in its group, and the
// call does not wait for them.
TEST(ChildProcess, TheTimeLimitKillsTheWholeGroup) {
  const auto begin = std::chrono::steady_clock::now();
  const auto run = run_captured({"sh", "-c", "sleep 30 & sleep 30"}, 300ms);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->exit_code);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(test::eventually([] {
    const auto table = list_processes(ProcessDetail::Name);
    return std::none_of(table.begin(), table.end(), [](const ProcessEntry& e) { return e.name == "sleep"; });
  }));
}

// Only the three standard streams reach the program, and its input is empty.
TEST(ChildProcess, NoDescriptorOfOursIsInherited) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  const auto run = run_captured({"sh", "-c", "ls /proc/$$/fd | tr '\\n' ' '; cat"}, 5s);
  ::close(leaked);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "0 1 2 ");
}

}  // namespace
}  // namespace zyq::platform
