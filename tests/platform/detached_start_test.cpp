/*
 * Checks start_detached: the started program lives on by itself (parent is init, a session of its
 * own, not reapable by us, only descriptors 0 to 2 with stdin on /dev/null), its stdout and stderr
 * go to a given descriptor in the given working folder, and each kind of start failure comes back
 * as a specific error code.
 */
#include "platform/detached_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/private_files.h"
#include "platform/process_table.h"
#include "support/stand_in.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// Names under /proc/<pid>/fd, sorted so the comparison with {"0", "1", "2"} does not depend on
// listing order.
std::vector<std::string> open_descriptors(std::uint32_t pid) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program runs on by itself: in a session of its own, adopted by init
// rather than ours to reap, with none of our descriptors.
TEST(DetachedStart, TheProgramIsNobodysChildHere) {
  TempHome home;
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  const auto program = test::copy_stand_in(home.path("bin"), "stand-in");
  const auto pid = start_detached({.argv = {program.string()}});
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error().message();

  const auto entry = read_process(*pid, ProcessDetail::Tree);
  ASSERT_TRUE(entry);
  // A parent pid of 1 means the program was reparented to init.
  EXPECT_EQ(entry->parent_pid, 1u);
  EXPECT_EQ(entry->name, "stand-in");
  EXPECT_NE(::getsid(static_cast<pid_t>(*pid)), ::getsid(0));
  // waitpid gives -1 because the program is no child of this process.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(*pid), nullptr, WNOHANG), -1);
  // The loader may still hold a library open for a moment.
  EXPECT_TRUE(test::eventually([&] {
    return open_descriptors(*pid) == std::vector<std::string>{"0", "1", "2"};
  })) << ::testing::PrintToString(open_descriptors(*pid));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/fd/0"), "/dev/null");
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST(DetachedStart, BothStreamsGoToTheOutputInTheWorkingFolder) {
  TempHome home;
  fs::create_directories(home.path("work"));
  // The log is made by open_private_file_for_writing, which accounts for the owner-only mode
  // checked below.
  auto log = open_private_file_for_writing(home.path("out.log"));
  ASSERT_TRUE(log);
  const auto pid = start_detached(
      {.argv = {"sh", "-c", "pwd; echo err >&2"}, .working_dir = home.path("work"), .output_fd = log->get()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(test::eventually([&] { return test::process_gone(*pid); }));
  // Our copy of the log descriptor is closed once the program has gone, so only the program ever
  // wrote to the file.
  log->reset();
  ASSERT_TRUE(
      test::eventually([&] { return fs::file_size(home.path("out.log")) >= home.path("work").string().size() + 5; }));
  EXPECT_EQ(home.read("out.log"), home.path("work").string() + "\nerr\n");
  EXPECT_EQ(fs::status(home.path("out.log")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DetachedStart, FailuresNameTheirCause) {
  TempHome home;
  const auto missing = start_detached({.argv = {"no-such-program-anywhere"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // This path exists but cannot be run, which has to come back as permission_denied rather than as
  // the missing-file error.
  const auto not_executable = start_detached({.argv = {home.path("home").string()}});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), std::errc::permission_denied);

  // A missing working folder is reported with the same code as a missing program.
  const auto no_folder = start_detached({.argv = {"sh", "-c", "true"}, .working_dir = home.path("gone")});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zyq::platform
