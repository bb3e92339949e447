// The process table, read inside the test's own PID namespace (see
// pid_namespace.h), where only the test's processes exist.
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/stand_in.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

std::optional<ProcessEntry> listed(std::uint32_t pid, ProcessDetail detail) {
  const auto table = list_processes(detail);
  const auto found = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  if (found == table.end()) return std::nullopt;
  return *found;
}

// The executable's whole file name, never the kernel's 15-byte short name:
// "zyq-plugin-updater" must not read as "zyq-plugin-upda".
TEST(ProcessTable, NamesAreTheExecutablesWholeFileName) {
  TempHome home;
  for (const std::string name : {"zyq-plugin-updater", "ZYQDesktopHelperProcess", "ZYQ Desktop"}) {
    const auto pid = test::start_stand_in(home.path("bin"), name);
    for (const auto detail : {ProcessDetail::Name, ProcessDetail::Tree, ProcessDetail::CommandLine}) {
      const auto entry = listed(pid, detail);
      ASSERT_TRUE(entry) << name;
      EXPECT_EQ(entry->name, name);
    }
  }
}

TEST(ProcessTable, TreeDetailCarriesParentAndStartTime) {
  TempHome home;
  const auto pid = test::start_stand_in(home.path("bin"), "stand-in", {"--child", "x y"});
  ASSERT_TRUE(test::eventually([&] { return !test::children_of(pid).empty(); }));
  const auto parent = listed(pid, ProcessDetail::CommandLine);
  ASSERT_TRUE(parent);
  // Started detached: the namespace's init adopted it.
  EXPECT_EQ(parent->parent_pid, 1u);
  EXPECT_GT(parent->start_time, 0u);
  EXPECT_EQ(parent->command_line, (std::vector<std::string>{home.path("bin/stand-in").string(), "--child", "x y"}));
  const auto child = listed(test::children_of(pid).front(), ProcessDetail::Tree);
  ASSERT_TRUE(child);
  EXPECT_GE(child->start_time, parent->start_time);
  EXPECT_EQ(read_process(pid, ProcessDetail::Tree)->start_time, parent->start_time);
}

TEST(ProcessTable, OwnProcessAndInitAreNeverListed) {
  for (const auto detail : {ProcessDetail::Name, ProcessDetail::Tree, ProcessDetail::CommandLine}) {
    EXPECT_FALSE(listed(static_cast<std::uint32_t>(::getpid()), detail));
    EXPECT_FALSE(listed(1, detail));
  }
  EXPECT_FALSE(read_process(static_cast<std::uint32_t>(::getpid()), ProcessDetail::Tree));
  EXPECT_FALSE(read_process(1, ProcessDetail::Name));
}

// A process that has ended but was not reaped yet is gone for every reader.
TEST(ProcessTable, ZombiesCountAsGone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    // Still in /proc, but its executable link has gone.
    return fs::exists("/proc/" + std::to_string(child), ec) &&
           !fs::exists("/proc/" + std::to_string(child) + "/exe", ec);
  }));
  const auto pid = static_cast<std::uint32_t>(child);
  for (const auto detail : {ProcessDetail::Name, ProcessDetail::Tree, ProcessDetail::CommandLine}) {
    EXPECT_FALSE(listed(pid, detail));
    EXPECT_FALSE(read_process(pid, detail));
  }
  ::waitpid(child, nullptr, 0);
}

// A program whose file was removed or replaced while it runs keeps its name.
TEST(ProcessTable, ARemovedExecutableKeepsItsName) {
  TempHome home;
  const auto pid = test::start_stand_in(home.path("bin"), "ZYQDesktop");
  fs::remove(home.path("bin/ZYQDesktop"));
  const auto entry = listed(pid, ProcessDetail::Name);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "ZYQDesktop");
}

TEST(ProcessTable, WorkingFolderOfAProcess) {
  EXPECT_EQ(process_working_dir(static_cast<std::uint32_t>(::getpid())), fs::current_path());
  EXPECT_FALSE(process_working_dir(4000000));
}

}  // namespace
}  // namespace zyq::platform
