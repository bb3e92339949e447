// Ending process trees, inside the test's own PID namespace.
#include "platform/process_kill.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process_table.h"
#include "support/stand_in.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

using test::TempHome;

std::uint64_t start_time_of(std::uint32_t pid) { return read_process(pid, ProcessDetail::Tree).value().start_time; }

TEST(ProcessKill, EndsTheProcessAndEverythingBelowIt) {
  TempHome home;
  const auto parent = test::start_stand_in(home.path("bin"), "ZYQDesktop", {"--child"});
  ASSERT_TRUE(test::eventually([&] { return !test::children_of(parent).empty(); }));
  const auto child = test::children_of(parent).front();

  EXPECT_TRUE(kill_process_tree(parent, start_time_of(parent)));
  // Both have ended by the time the call returns.
  EXPECT_TRUE(test::process_gone(parent));
  EXPECT_TRUE(test::process_gone(child));
  // The child went with its parent's tree: on its own it is not there to end.
  EXPECT_FALSE(kill_process_tree(child, 0));
}

// The id names another process once the listed one has gone: a start time
// that does not match protects it.
TEST(ProcessKill, AnotherStartTimeLeavesTheProcessAlone) {
  TempHome home;
  const auto pid = test::start_stand_in(home.path("bin"), "ZYQDesktop");
  EXPECT_FALSE(kill_process_tree(pid, start_time_of(pid) + 1));
  EXPECT_FALSE(test::process_gone(pid));
  EXPECT_TRUE(kill_process_tree(pid, start_time_of(pid)));
}

TEST(ProcessKill, NeverEndsItsOwnChildrenOrInit) {
  TempHome home;
  const test::OwnChildStandIn child(home.path("bin"), "ZYQDesktop");
  EXPECT_FALSE(kill_process_tree(child.pid(), start_time_of(child.pid())));
  EXPECT_FALSE(test::process_gone(child.pid()));
  EXPECT_FALSE(kill_process_tree(1, 0));
  EXPECT_FALSE(kill_process_tree(static_cast<std::uint32_t>(::getpid()), 0));
}

}  // namespace
}  // namespace zyq::platform
