// The product's runtime commands through the real dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/command_fixture.h"
#include "platform/program_search.h"
#include "support/scoped_env.h"

namespace zyq::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json npm_row(test::CommandFixture& fixture) {
  auto reply = fixture.call("check_environment");
  EXPECT_TRUE(reply.has_value()) << reply.error();
  for (const json& row : json::parse(reply.value_or("[]"))) {
    if (row["id"] == "npm") return row;
  }
  return json();
}

// The npm row finds npm where installs find it: npm's script beside node,
// with no "npm" command on PATH at all.
TEST(RuntimeCommands, TheEnvironmentChecksNpmAsInstallsStartIt) {
  test::CommandFixture fixture;
  const auto node = platform::find_program("node");
  ASSERT_TRUE(node) << "the tests need Node.js on PATH";
  const fs::path bin = fixture.home.path("node-only");
  fixture.home.write("node-only/node_modules/npm/bin/npm-cli.js", "console.log(' 10.9.2 ')\n");
  fs::create_symlink(*node, bin / "node");

  test::ScopedEnv path("PATH", bin.string());
  EXPECT_EQ(npm_row(fixture), json({{"id", "npm"}, {"name", "npm"}, {"status", "ok"}, {"message", "已安装 10.9.2"},
                                    {"fix_hint", ""}}));
}

}  // namespace
}  // namespace zyq::app
