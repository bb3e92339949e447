#include "platform/process_group_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "support/process_probe.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<ExitStatus> wait_for_end(const ProcessGroupChild& child) {
  auto ended = child.wait(2s);
  return ended ? *ended : std::nullopt;
}

// The child starts with only its three standard descriptors: stdin and
// stdout are pipes, stderr is /dev/null, and a descriptor this process
// opened without close-on-exec does not leak into it.
TEST(ProcessGroupChildTest, StartsWithPipesAndNothingInherited) {
  test::TempHome scratch;
  const fs::path root = scratch.root();
  const fs::path report = root / "fds";
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);

  auto child = ProcessGroupChild::start(
      {"sh", "-c",
       "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done > '" + report.string() +
           "'; cut -d' ' -f5 /proc/$$/stat >> '" + report.string() + "'"});
  ::close(leaked);
  ASSERT_TRUE(child);
  auto ended = wait_for_end(*child);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->shell_code(), 0);

  std::ifstream in(report);
  std::map<int, std::string> targets;
  std::string line;
  int group = 0;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) {
      group = std::stoi(line);
      continue;
    }
    targets[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  ASSERT_TRUE(targets.contains(0) && targets.contains(1) && targets.contains(2));
  EXPECT_EQ(targets[0].rfind("pipe:", 0), 0u) << targets[0];
  EXPECT_EQ(targets[2], "/dev/null");
  for (const auto& [fd, target] : targets) {
    // The shell keeps copies of what it redirected, never the leaked file.
    if (fd > 2) {
      EXPECT_NE(target, "/dev/null") << fd;
    }
  }
  // The child leads a group of its own.
  EXPECT_EQ(group, child->pid());
  child->end_group();
}

TEST(ProcessGroupChildTest, ReportsHowTheChildEnded) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"true"}, 0}, {{"sh", "-c", "exit 7"}, 7}, {{"sh", "-c", "kill -KILL $$"}, 128 + 9}};
  for (const auto& [argv, code] : cases) {
    SCOPED_TRACE(argv.back());
    auto child = ProcessGroupChild::start(argv);
    ASSERT_TRUE(child);
    auto ended = wait_for_end(*child);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->shell_code(), code);
  }
  auto missing = ProcessGroupChild::start({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A child run to its end and a child watched while it runs tell how it
// ended in the same terms.
TEST(ProcessGroupChildTest, ReportsTheEndAsRunChildDoes) {
  const std::pair<std::string, ExitStatus> cases[] = {
      {"exit 0", {.end = ChildEnd::Exited, .code = 0}},
      {"exit 7", {.end = ChildEnd::Exited, .code = 7}},
      {"kill -KILL $$", {.end = ChildEnd::Signalled, .code = 9}},
      {"kill -TERM $$", {.end = ChildEnd::Signalled, .code = 15}},
  };
  for (const auto& [script, status] : cases) {
    SCOPED_TRACE(script);
    auto watched = ProcessGroupChild::start({"sh", "-c", script});
    ASSERT_TRUE(watched);
    EXPECT_EQ(wait_for_end(*watched), status);
    auto run = run_child({.program = "/bin/sh", .arguments = {"-c", script}, .time_limit = 10s});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, status);
  }
}

TEST(ProcessGroupChildTest, EndingTheGroupEndsARunningChild) {
  auto child = ProcessGroupChild::start({"sleep", "30"});
  ASSERT_TRUE(child);
  auto running = child->poll();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  // A wait for a child that keeps running gives up once its time is over.
  const auto start = std::chrono::steady_clock::now();
  running = child->wait(100ms);
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  const pid_t pid = child->pid();
  child->end_group();
  EXPECT_NE(::kill(pid, 0), 0);
}

// What the child started in a session of its own, still running or left
// as an orphan, ends with the group too.
TEST(ProcessGroupChildTest, EndingTheGroupEndsWhatLeftTheGroup) {
  test::TempHome scratch;
  const fs::path pid_file = scratch.root() / "pid";
  // Writes down its own id, then sleeps under it.
  const std::string escape = "sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 30'";
  const std::pair<const char*, std::string> cases[] = {
      {"child", "setsid " + escape + " & wait"},
      {"orphan", "(setsid " + escape + " &); sleep 30"},
  };
  for (const auto& [label, script] : cases) {
    SCOPED_TRACE(label);
    fs::remove(pid_file);
    auto child = ProcessGroupChild::start({"sh", "-c", script});
    ASSERT_TRUE(child);
    pid_t descendant = 0;
    for (int i = 0; i < 500 && descendant == 0; ++i) {
      std::ifstream in(pid_file);
      if (!(in >> descendant)) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(descendant, 0);
    child->end_group();
    EXPECT_TRUE(test::wait_until_ended(descendant, 2s));
  }
}

}  // namespace
}  // namespace zyq::platform
