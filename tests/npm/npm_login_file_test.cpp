// The private folders that hand npm a registry login: the one a running npm
// reads stays, the ones a killed run left go at the next start, and nothing
// else of a similar name is touched.
#include "npm/npm_login_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

const RegistryLogin kLogin{"//127.0.0.1:4873/", "alice", "secret"};

// The login folder of a run that is killed while its npm runs: a child
// writes its login file and dies by SIGKILL, so nothing of it is cleaned.
fs::path folder_of_a_killed_run() {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto file = NpmLoginFile::write(kLogin, {});
    const std::string path = file ? file->path().parent_path().string() : std::string();
    (void)!::write(report[1], path.data(), path.size());
    ::close(report[1]);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  ::close(report[1]);
  std::string path;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) path.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  return path;
}

// With and without a runtime folder of the user's, where the folders lie
// in the temporary folder: a killed run's folder goes, a running one's
// stays with its file, and so do names of another shape, links, other
// modes and files.
TEST(NpmLoginFolders, TheStartRemovesOnlyTheFoldersOfKilledRuns) {
  for (const bool runtime_set : {true, false}) {
    SCOPED_TRACE(runtime_set ? "runtime folder" : "no runtime folder");
    test::TempHome home;
    std::optional<test::ScopedEnv> no_runtime;
    if (!runtime_set) no_runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path parent = runtime_set ? home.runtime_dir() : home.tmp_dir();

    const fs::path killed = folder_of_a_killed_run();
    ASSERT_EQ(killed.parent_path(), parent);
    ASSERT_TRUE(fs::exists(killed / "npmrc"));
    auto running = NpmLoginFile::write(kLogin, {});
    ASSERT_TRUE(running);
    ASSERT_EQ(running->path().parent_path().parent_path(), parent);

    const fs::perms owner_only = fs::perms::owner_all;
    const std::vector<std::string> kept = {"zyq-npm-Ab12C", "zyq-npm-Ab12Cde", "zyq-npm-Ab_2Cd", "zyq-npm-Op12Qr",
                                           "zyq-npm-Fi12le", "zyq-npm-Lk12Mn"};
    for (const std::string& name : {kept[0], kept[1], kept[2]}) {
      home.write(parent.filename().string() + "/" + name + "/npmrc", "user's");
      fs::permissions(parent / name, owner_only);
    }
    home.write(parent.filename().string() + "/zyq-npm-Op12Qr/npmrc", "open to others");
    fs::permissions(parent / "zyq-npm-Op12Qr", owner_only | fs::perms::group_read | fs::perms::group_exec);
    home.write(parent.filename().string() + "/zyq-npm-Fi12le", "a file");
    home.write("elsewhere/npmrc", "linked");
    fs::create_directory_symlink(home.path("elsewhere"), parent / "zyq-npm-Lk12Mn");

    remove_abandoned_login_folders();

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running->path()));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(parent / name))) << name;
    EXPECT_EQ(home.read("elsewhere/npmrc"), "linked");
  }
}

}  // namespace
}  // namespace zyq::npm
