// Listing and ending product processes, inside the test's own PID
// namespace: the product here is copies of a small program started under
// product names.
#include "runtime/product_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/stand_in.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

TEST(ProductProcesses, OnlyProductNamesAreListedInTheirOwnCase) {
  TempHome home;
  const auto desktop = test::start_stand_in(home.path("bin"), "ZYQDesktop");
  test::start_stand_in(home.path("bin"), "zyq-plugin-updater");
  test::start_stand_in(home.path("bin"), "unrelated");
  const auto helper = test::start_stand_in(home.path("bin"), "My ZYQ Desktop Helper Process");
  const auto agent = test::start_stand_in(home.path("bin"), "ZYQ");

  auto listed = list_zyq_processes();
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  std::vector<ProcessInfo> expected = {
      {desktop, "ZYQDesktop"}, {helper, "My ZYQ Desktop Helper Process"}, {agent, "ZYQ"}};
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(is_zyq_running());
}

TEST(ProductProcesses, NothingRunning) {
  TempHome home;
  home.write("bin/pkexec", "#!/bin/sh\ntouch " + home.path("asked").string() + "\n");
  fs::permissions(home.path("bin/pkexec"), fs::perms::owner_all);
  ScopedEnv path("PATH", home.path("bin").string() + ":/usr/bin:/bin");
  test::start_stand_in(home.path("bin"), "unrelated");

  EXPECT_TRUE(list_zyq_processes().empty());
  EXPECT_FALSE(is_zyq_running());
  EXPECT_EQ(kill_zyq_processes(), 0u);
  const auto elevated = kill_zyq_processes_elevated();
  ASSERT_TRUE(elevated);
  EXPECT_EQ(*elevated, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(home.path("asked")));
}

// Both are listed; the first tree takes the child with it, so the second
// kill finds nothing to end: the reply is 1.
TEST(ProductProcesses, KillingAParentAndItsChildCountsOne) {
  TempHome home;
  const auto parent = test::start_stand_in(home.path("bin"), "ZYQDesktop", {"--child"});
  ASSERT_TRUE(test::eventually([&] { return list_zyq_processes().size() == 2; }));
  const auto child = test::children_of(parent).at(0);

  EXPECT_EQ(kill_zyq_processes(), 1u);
  EXPECT_TRUE(test::process_gone(parent));
  EXPECT_TRUE(test::process_gone(child));
  EXPECT_FALSE(is_zyq_running());
}

// The product may have started us: what we started ourselves is never ended.
TEST(ProductProcesses, OurOwnChildrenSurviveTheKill) {
  TempHome home;
  const test::OwnChildStandIn child(home.path("bin"), "ZYQDesktop");
  ASSERT_TRUE(is_zyq_running());
  EXPECT_EQ(kill_zyq_processes(), 0u);
  EXPECT_FALSE(test::process_gone(child.pid()));
}

// pkexec stands in as a script that records its arguments: it needs a
// desktop agent to ask the user.
TEST(ProductProcesses, TheElevatedKillHandsTheListToPkexec) {
  TempHome home;
  const fs::path record = home.path("pkexec-args");
  home.write("tools/pkexec", "#!/bin/sh\nprintf '%s ' \"$@\" > " + record.string() + ".part\nmv " + record.string() +
                                 ".part " + record.string() + "\n");
  fs::permissions(home.path("tools/pkexec"), fs::perms::owner_all);
  ScopedEnv path("PATH", home.path("tools").string() + ":/usr/bin:/bin");
  test::start_stand_in(home.path("bin"), "ZYQDesktop");
  test::start_stand_in(home.path("bin"), "zyq");
  const auto listed = list_zyq_processes();
  ASSERT_EQ(listed.size(), 2u);

  const auto handed = kill_zyq_processes_elevated();
  ASSERT_TRUE(handed) << format_updater_error(handed.error());
  EXPECT_EQ(*handed, 2u);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(home.read("pkexec-args"),
            "kill -KILL -- " + std::to_string(listed[0].pid) + " " + std::to_string(listed[1].pid) + " ");
}

TEST(ProductProcesses, WithoutPkexecTheElevatedKillFails) {
  TempHome home;
  fs::create_directories(home.path("empty"));
  test::start_stand_in(home.path("bin"), "ZYQDesktop");
  ScopedEnv path("PATH", home.path("empty").string());
  const auto handed = kill_zyq_processes_elevated();
  ASSERT_FALSE(handed);
  EXPECT_EQ(format_updater_error(handed.error()), "其他错误: 无法发起提权请求: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zyq::runtime
