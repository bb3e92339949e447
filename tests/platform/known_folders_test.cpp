/*
 * Checks that the folder lookups follow HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR and
 * XDG_RUNTIME_DIR. It also checks that they fall back to fixed folders when a variable is unset,
 * empty or relative, that a missing HOME is taken from the user database, and that executable_path
 * names this test binary. Every test changes the environment only through ScopedEnv. ScopedEnv
 * records each variable's earlier value as it sets it and puts them all back when it goes out of
 * scope, so no test leaks settings into the next.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Restores in reverse order so that a name set twice ends at its first saved value. For example,
  // HOME set to "a" and then to "b" saves the original and then "a"; restoring "a" and then the
  // original leaves the original.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      apply(it->first, it->second);
    }
  }

  // A nullopt value unsets the variable. The old value is copied into a string before apply
  // changes the environment.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Name and earlier value, in the order set; nullopt means the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KnownFolders, FollowTheEnvironment) {
  ScopedEnv env;
  env.set("HOME", "/home/tester");
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "/data");
  env.set("TMPDIR", "/scratch");
  env.set("XDG_RUNTIME_DIR", "/run/user/1234");

  EXPECT_EQ(home_dir(), fs::path("/home/tester"));
  EXPECT_EQ(roaming_app_data_dir(), fs::path("/cfg"));
  EXPECT_EQ(local_app_data_dir(), fs::path("/data"));
  EXPECT_EQ(temp_dir(), fs::path("/scratch"));
  EXPECT_EQ(runtime_dir(), fs::path("/run/user/1234"));
}

TEST(KnownFolders, FallBackWhenUnsetEmptyOrRelative) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> data_home;
    std::optional<std::string> tmpdir;
    std::optional<std::string> runtime;
  };
  // Unset, empty and relative values all count as not given.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", "", ""},
      {"relative/cfg", "relative/data", std::nullopt, "relative/run"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case's variables are restored before the next case sets
    // its own.
    ScopedEnv env;
    env.set("HOME", "/home/tester");
    env.set("XDG_CONFIG_HOME", c.config_home);
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("TMPDIR", c.tmpdir);
    env.set("XDG_RUNTIME_DIR", c.runtime);

    EXPECT_EQ(roaming_app_data_dir(), fs::path("/home/tester/.config"));
    EXPECT_EQ(local_app_data_dir(), fs::path("/home/tester/.local/share"));
    EXPECT_EQ(temp_dir(), fs::path("/tmp"));
    // Unlike the other folders, the runtime folder has no fallback, so an invalid value gives no
    // folder at all.
    EXPECT_EQ(runtime_dir(), std::nullopt);
  }
}

TEST(KnownFolders, HomeFallsBackToTheUserDatabase) {
  // Runs once with HOME unset and once with it empty; both must reach the user database.
  for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv env;
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    // Every account of this machine has a home entry; it is an absolute path.
    const auto found = home_dir();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_absolute());
    // The config fallback is built from the home found in the database, not from HOME.
    EXPECT_EQ(roaming_app_data_dir(), *found / ".config");
  }
}

TEST(KnownFolders, ExecutablePathIsThisTestProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->is_absolute());
  // Holds only when the binary is named platform_tests.
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

}  // namespace
}  // namespace zyq::platform
