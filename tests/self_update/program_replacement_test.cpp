// Putting a checked release in place of the program's file, on copies in a
// scratch folder: the new file arrives whole or not at all.
#include "self_update/program_replacement.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "self_update/update_server.h"
#include "support/temp_home.h"

namespace zyq::self_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
const std::string kNewProgram = "#!/bin/sh\necho new\n" + std::string(200000, '#');

class ProgramReplacement : public ::testing::Test {
 public:
  ProgramReplacement()
      : executable_(dir_.write("bin/updater", kOldProgram, fs::perms(0751))),
        release_(dir_.write("download/release", kNewProgram, fs::perms(0600))) {}

  void expect_old_program_alone() const {
    EXPECT_EQ(test::read_file(executable_), kOldProgram);
    EXPECT_EQ(test::folder_names(executable_.parent_path()), std::vector<std::string>{"updater"});
    EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0751));
  }

  test::TempHome dir_;
  fs::path executable_;
  fs::path release_;
};

TEST_F(ProgramReplacement, TheCheckedCopyTakesTheProgramsNameAndPermissions) {
  auto installed = install_release(release_, test::sha256_hex(kNewProgram), executable_);
  ASSERT_TRUE(installed) << installed.error().payload;
  EXPECT_EQ(test::read_file(executable_), kNewProgram);
  EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0751));
  EXPECT_EQ(test::folder_names(executable_.parent_path()), std::vector<std::string>{"updater"});
  // The download stays where it was.
  EXPECT_EQ(test::read_file(release_), kNewProgram);
}

TEST_F(ProgramReplacement, AnyFailureLeavesTheOldProgramAlone) {
  const std::string right = test::sha256_hex(kNewProgram);
  const struct {
    std::string name;
    fs::path release;
    std::string digest;
    std::string error;
  } cases[] = {
      {"release gone", dir_.root() / "download/missing", right,
       "复制新版本失败: No such file or directory (os error 2)"},
      // Opens, then fails at the first read: the copy beside the program
      // has been made by then and must go again.
      {"release is a folder", dir_.root() / "download", right, "复制新版本失败: Is a directory (os error 21)"},
      {"other bytes", release_, test::sha256_hex("something else"),
       "更新包校验和不符（期望 " + test::sha256_hex("something else").substr(0, 16) + "，实际 " + right.substr(0, 16) +
           "），已拒绝安装"},
  };
  for (const auto& c : cases) {
    auto installed = install_release(c.release, c.digest, executable_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().payload, c.error) << c.name;
    expect_old_program_alone();
  }
}

TEST_F(ProgramReplacement, AProgramThatIsNotThereIsNotCreated) {
  fs::remove(executable_);
  auto installed = install_release(release_, test::sha256_hex(kNewProgram), executable_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().payload, "无法读取程序文件: No such file or directory (os error 2)");
  EXPECT_TRUE(test::folder_names(executable_.parent_path()).empty());
}

TEST_F(ProgramReplacement, ACopyCutShortByTheFileSizeLimitLeavesTheOldProgram) {
  // The limit is the process's own, so the copy runs in a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto installed = install_release(release_, test::sha256_hex(kNewProgram), executable_);
    ::_exit(!installed && installed.error().payload == "复制新版本失败: File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_old_program_alone();
}

}  // namespace
}  // namespace zyq::self_update
