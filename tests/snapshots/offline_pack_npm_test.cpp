// An offline round trip of a plugin whose dependencies real npm installed
// from a real registry (verdaccio) on 127.0.0.1: the programs npm linked
// into node_modules/.bin still run afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "inventory/package_texts.h"
#include "platform/child_process.h"
#include "snapshots/offline_pack.h"
#include "snapshots/offline_unpack.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

class OfflinePackNpm : public testing::Test {
 protected:
  OfflinePackNpm() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
  }

  // A package whose program loads a file beside itself by a relative path.
  void publish_tool() const {
    const fs::path folder = home_.root() / "packages/helper-tool";
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << R"({"name":"helper-tool","version":"1.0.0","bin":{"helper":"cli.js"}})";
    std::ofstream(folder / "cli.js") << "#!/usr/bin/env node\nprocess.exit(require('./lib.js').code);\n";
    std::ofstream(folder / "lib.js") << "module.exports = { code: 0 };\n";
    registry_.publish(folder);
  }

  platform::ChildOutcome run(const fs::path& program, std::vector<std::string> arguments = {}) const {
    auto outcome = platform::run_child({.program = program, .lookup = platform::ProgramLookup::SearchPath,
                                        .arguments = std::move(arguments)});
    if (!outcome) throw std::runtime_error("cannot start " + program.string() + ": " + outcome.error().message());
    return *outcome;
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(OfflinePackNpm, LinkedProgramsRunAfterARoundTrip) {
  publish_tool();
  home_.write("plugins/alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha"));
  const fs::path plugins = home_.path("plugins");
  const auto installed = run("npm", {"install", "helper-tool", "--prefix", (plugins / "alpha").string(), "--registry",
                                     registry_.url(), "--no-audit", "--no-fund"});
  ASSERT_TRUE(installed.status.succeeded()) << installed.err;
  const std::string bin = "alpha/node_modules/.bin/helper";
  ASSERT_TRUE(fs::is_symlink(plugins / bin));
  ASSERT_TRUE(run(plugins / bin).status.succeeded());

  const std::string archive = home_.path("pack.zip").string();
  auto packed = write_offline_pack(plugins.string(), archive);
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());

  // Into a fresh folder, and over the folder it came from.
  for (const fs::path& target : {home_.path("fresh"), plugins}) {
    SCOPED_TRACE(target.string());
    auto count = extract_offline_pack(archive, target.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    const updates_test::Tree tree = updates_test::tree_of(target);
    EXPECT_EQ(tree.at(bin), "link ../helper-tool/cli.js");
    EXPECT_TRUE(tree.at("alpha/node_modules/helper-tool/cli.js").starts_with("file 755 ")) << tree.at(bin);
    const auto ran = run(target / bin);
    EXPECT_TRUE(ran.status.succeeded()) << ran.status.shell_code() << " " << ran.err;
  }
}

}  // namespace
}  // namespace zyq::snapshots
