#include "npm_profile/program_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

// A program is linked only to a file inside its own package folder, and
// never over an entry of node_modules/.bin that another package owns.
TEST(ProgramLinks, LinkOnlyToFilesInsideTheFolderAndNeverOverAnotherPackagesEntry) {
  struct Case {
    std::string label;
    std::function<void(const test::TempHome&)> prepare;
    std::optional<std::string> why_not;
    std::string bin_entry;  // what node_modules/.bin/zw is afterwards
    bool logged = false;    // the log says an entry was left alone
  };
  const std::vector<Case> cases = {
      {"a program inside", [](const test::TempHome&) {}, std::nullopt, "link ../zyq-weather/cli.js"},
      {"a program file that is a link leading out of the folder",
       [](const test::TempHome& home) {
         fs::remove(home.path("p/node_modules/zyq-weather/cli.js"));
         fs::create_symlink(home.path("outside/cli.js"), home.path("p/node_modules/zyq-weather/cli.js"));
       },
       "程序 zw 的文件 cli.js 不在插件文件夹中", ""},
      {"a program file that is a link climbing to another package",
       [](const test::TempHome& home) {
         fs::remove(home.path("p/node_modules/zyq-weather/cli.js"));
         fs::create_symlink("../other/cli.js", home.path("p/node_modules/zyq-weather/cli.js"));
       },
       "程序 zw 的文件 cli.js 不在插件文件夹中", ""},
      {"another package's link",
       [](const test::TempHome& home) {
         fs::create_directories(home.path("p/node_modules/.bin"));
         fs::create_symlink("../other/cli.js", home.path("p/node_modules/.bin/zw"));
       },
       std::nullopt, "link ../other/cli.js", true},
      {"a file of another package's",
       [](const test::TempHome& home) { home.write("p/node_modules/.bin/zw", "#!/bin/sh\n"); }, std::nullopt,
       "file 644 #!/bin/sh\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TempHome home;
    home.write("p/package.json", R"({"name": "p", "version": "1.0.0"})");
    home.write("p/node_modules/zyq-weather/package.json",
               R"({"name": "zyq-weather", "version": "1.0.0", "bin": {"zw": "cli.js"}})");
    home.write("p/node_modules/zyq-weather/cli.js", "#!/usr/bin/env node\n");
    home.write("p/node_modules/other/cli.js", "#!/usr/bin/env node\n");
    home.write("outside/cli.js", "#!/bin/sh\n");
    c.prepare(home);
    test::LogCapture log;
    EXPECT_EQ(make_program_links({.profile = home.path("p"), .name = "zyq-weather"}), c.why_not);
    const updates_test::Tree bin = updates_test::tree_of(home.path("p/node_modules/.bin"));
    if (c.bin_entry.empty()) {
      EXPECT_FALSE(bin.contains("zw"));
    } else {
      ASSERT_TRUE(bin.contains("zw"));
      EXPECT_EQ(bin.at("zw"), c.bin_entry);
    }
    EXPECT_EQ(log.text().find("属于其他包") != std::string::npos, c.logged) << log.text();
    EXPECT_EQ(updates_test::tree_of(home.path("outside")), (updates_test::Tree{{"cli.js", "file 644 #!/bin/sh\n"}}));
  }
}

}  // namespace
}  // namespace zyq::npm_profile
