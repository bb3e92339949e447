#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

// PATH entries are bytes: a folder whose name is not UTF-8 is searched like
// any other, and only a regular file this user may execute is a program.
TEST(ProgramSearch, FindsTheFirstExecutableFileInTheAbsolutePathFolders) {
  test::TempHome home;
  const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  home.write("bin-\xff/tool", "#!/bin/sh\n", runnable);
  home.write("later/tool", "#!/bin/sh\n", runnable);
  home.write("plain/tool", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(home.path("folder/tool"));
  fs::current_path(home.path("."));

  const auto folder = [&](std::string_view name) { return home.path(name).string(); };
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string_view> found;  // the folder the program is found in
  };
  const std::vector<Case> cases = {
      {"a folder that is not UTF-8", "\xfe:" + folder("bin-\xff") + ":" + folder("later"), "bin-\xff"},
      {"a file without execute permission", folder("plain") + ":" + folder("later"), "later"},
      {"a folder of the program's name", folder("folder") + ":" + folder("later"), "later"},
      {"empty and relative entries", ":plain:folder:bin-\xff:.", std::nullopt},
      {"nothing that runs", folder("plain") + ":" + folder("folder"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv path("PATH", c.path);
    const auto expected = c.found ? std::optional<fs::path>(home.path(*c.found) / "tool") : std::nullopt;
    EXPECT_EQ(find_program("tool"), expected);
  }
}

}  // namespace
}  // namespace zyq::platform
