// The put-back of an npm run where a script of the run made node_modules
// read-only: it opens the folder for as long as it needs, puts back what
// npm changed and gives the folder its mode back. Mode bits hold only for a
// user other than root, so the run happens in a child that, started as
// root, becomes an unprivileged user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "npm_runs/npm_undo_copy.h"
#include "support/temp_home.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534;

// The child's checks, as its exit code: 0 when all held.
int put_back_in_read_only_modules(const fs::path& profile) {
  auto undo = npm_runs::NpmUndoCopy::keep(profile);
  if (!undo) return 10;
  // What the run did: npm added a package, and a script made node_modules
  // read-only.
  fs::create_directories(profile / "node_modules" / "b");
  std::ofstream(profile / "node_modules" / "b" / "package.json") << R"({"name":"b","version":"1.0.0"})";
  fs::permissions(profile / "node_modules", fs::perms(0555), fs::perm_options::replace);
  if (::access((profile / "node_modules").c_str(), W_OK) == 0) return 11;  // modes do not hold here

  if (auto put = undo->put_back(); !put) return 12;
  std::error_code ec;
  if (fs::exists(profile / "node_modules" / "b", ec)) return 13;
  if (!fs::exists(profile / "node_modules" / "a" / "package.json", ec)) return 14;
  if ((fs::status(profile / "node_modules").permissions() & fs::perms::all) != fs::perms(0555)) return 15;
  for (const auto& entry : fs::directory_iterator(profile)) {
    if (entry.path().filename().string().starts_with(".npm-stage-")) return 16;
  }
  return 0;
}

TEST(NpmUndoPutBack, AFolderAScriptMadeReadOnlyIsOpenedForThePutBackAndGetsItsModeBack) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  home.write("p/package.json", R"({"name":"profile","private":true})");
  home.write("p/node_modules/a/package.json", R"({"name":"a","version":"1.0.0"})");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
        if (::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged) != 0) ::_exit(20);
      }
      if (::chown(home.root().c_str(), kUnprivileged, kUnprivileged) != 0) ::_exit(20);
      if (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0) ::_exit(21);
    }
    ::_exit(put_back_in_read_only_modules(profile));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "mode bits do not refuse this user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (see the code)";
  fs::permissions(profile / "node_modules", fs::perms(0755), fs::perm_options::replace);
}

}  // namespace
}  // namespace zyq::npm_runs
