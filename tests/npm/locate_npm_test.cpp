#include "npm/locate_npm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/program_search.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::npm {
namespace {

namespace fs = std::filesystem;

class LocateNpm : public testing::Test {
 protected:
  fs::path program(std::string_view relative) {
    home_.write(relative, "#!/bin/sh\n");
    fs::permissions(home_.path(relative), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return home_.path(relative);
  }
  fs::path script(std::string_view relative) {
    home_.write(relative, "// npm\n");
    return home_.path(relative);
  }
  std::string path_of(std::initializer_list<std::string_view> folders) {
    std::string text;
    for (std::string_view folder : folders) {
      if (!text.empty()) text += ':';
      text += home_.path(folder).string();
    }
    return text;
  }

  test::TempHome home_;
};

TEST_F(LocateNpm, NodeBesideTheScriptsFolderComesFirst) {
  const fs::path node = program("a/node");
  const fs::path cli = script("a/node_modules/npm/bin/npm-cli.js");
  program("b/node");
  EXPECT_EQ(locate_npm_in(path_of({"a", "b"}), {}), (NpmLocation{node, cli}));
}

TEST_F(LocateNpm, ScriptWithoutNodeTakesTheFirstNodeOnPath) {
  program("first/node");
  const fs::path cli = script("scripts/node_modules/npm/bin/npm-cli.js");
  const fs::path later = program("later/node");
  // The folders are searched for node in PATH order, before and after the
  // script's own folder alike.
  EXPECT_EQ(locate_npm_in(path_of({"scripts", "later", "first"}), {}), (NpmLocation{later, cli}));
}

TEST_F(LocateNpm, NpmLinkedToItsScriptIsFollowed) {
  const fs::path node = program("bin/node");
  const fs::path cli = script("lib/node_modules/npm/bin/npm-cli.js");
  fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", home_.path("bin/npm"));
  EXPECT_EQ(locate_npm_in(path_of({"bin"}), {}), (NpmLocation{node, cli}));
}

TEST_F(LocateNpm, PassesOverWhatCannotRunAndFallsBackLast) {
  script("noscriptnode/node_modules/npm/bin/npm-cli.js");  // no node anywhere yet
  home_.write("plain/node", "not executable");
  EXPECT_EQ(locate_npm_in(path_of({"noscriptnode", "plain"}), {}), std::nullopt);

  const fs::path node = program("usr/bin/node");
  const fs::path cli = script("usr/share/npm-cli.js");
  const NpmFallback fallbacks[] = {{home_.path("usr/bin"), cli}};
  EXPECT_EQ(locate_npm_in(path_of({"noscriptnode", "plain"}), fallbacks), (NpmLocation{node, cli}));
}

TEST_F(LocateNpm, EmptyOrRelativePathSearchesNothing) {
  program("cwd/node");
  script("cwd/node_modules/npm/bin/npm-cli.js");
  fs::current_path(home_.path("cwd"));
  EXPECT_EQ(locate_npm_in(":.:cwd", {}), std::nullopt);
  EXPECT_EQ(locate_npm_in(std::nullopt, {}), std::nullopt);
}

// A folder name is bytes: a PATH that is not UTF-8 still names folders.
TEST_F(LocateNpm, PathThatIsNotUtf8IsSearched) {
  const fs::path node = program("bin-\xff/node");
  const fs::path cli = script("bin-\xff/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(locate_npm_in("\xfe:" + home_.path("bin-\xff").string(), {}), (NpmLocation{node, cli}));
}

TEST_F(LocateNpm, NpmItselfIsFoundInAbsolutePathFoldersOnly) {
  const fs::path npm = program("bin/npm");
  program("cwd/npm");
  fs::current_path(home_.path("cwd"));
  {
    test::ScopedEnv path("PATH", ".:" + home_.path("bin").string());
    EXPECT_EQ(platform::find_program("npm"), npm);
  }
  test::ScopedEnv path("PATH", ".::cwd");
  EXPECT_EQ(platform::find_program("npm"), std::nullopt);
}

}  // namespace
}  // namespace zyq::npm
