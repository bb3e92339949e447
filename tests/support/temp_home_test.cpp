/*
 * Checks that TempHome points all six variables into its tree, creates the runtime folder with
 * mode 0700, and writes, reads and overwrites files. It also checks that escaping paths are
 * refused and that, after destruction, the tree is gone and earlier values are back, an unset one
 * included. A second test shows that two live instances get different roots.
 */
#include "support/temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zyq::test {
namespace {

namespace fs = std::filesystem;

// An unset variable gives nullopt, so it compares unequal to an empty value.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempHome, PointsTheUserFoldersIntoAFreshTreeAndRestoresThem) {
  // The outer values are set before TempHome exists, so the checks after the inner scope can see
  // them return. XDG_RUNTIME_DIR starts unset to show that unset comes back as unset.
  const ScopedEnv outer_home("HOME", "/outer/home");
  const ScopedEnv outer_runtime("XDG_RUNTIME_DIR", std::nullopt);
  fs::path root;
  {
    const TempHome temp({{"home/.zyq/config.json", "{}"}, {"tmp/a/b.txt", "bytes"}});
    // The root is copied out, so it can still be checked after temp is destroyed.
    root = temp.root();

    EXPECT_EQ(env("HOME"), temp.home().string());
    EXPECT_EQ(env("XDG_CONFIG_HOME"), temp.config_home().string());
    EXPECT_EQ(env("XDG_DATA_HOME"), temp.data_home().string());
    EXPECT_EQ(env("XDG_CACHE_HOME"), temp.cache_home().string());
    EXPECT_EQ(env("XDG_RUNTIME_DIR"), temp.runtime_dir().string());
    EXPECT_EQ(env("TMPDIR"), temp.tmp_dir().string());

    struct stat info {};
    ASSERT_EQ(::stat(temp.runtime_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(temp.read("home/.zyq/config.json"), "{}");
    EXPECT_EQ(temp.read("tmp/a/b.txt"), "bytes");
    temp.write("tmp/a/b.txt", "replaced");
    EXPECT_EQ(temp.read("tmp/a/b.txt"), "replaced");

    EXPECT_THROW(temp.path("../escape"), std::invalid_argument);
    EXPECT_THROW(temp.path("/etc/passwd"), std::invalid_argument);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(env("HOME"), "/outer/home");
  EXPECT_EQ(env("XDG_RUNTIME_DIR"), std::nullopt);
}

TEST(TempHome, EachFixtureGetsItsOwnFolder) {
  const TempHome first;
  const TempHome second;
  EXPECT_NE(first.root(), second.root());
}

}  // namespace
}  // namespace zyq::test
