// An offline round trip of a plugin whose dependencies real npm installed
// from a real registry (verdaccio) on 127.0.0.1: the programs npm linked
// into node_modules/.bin still run afterwards, and npm's later installs in
// the profile keep the plugins the pack put back.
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
#include "updates/npm_install.h"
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

  // Publishes NAME@VERSION with `members` (JSON members) in its package.json.
  void publish(const std::string& name, const std::string& version, const std::string& members = "") const {
    const fs::path folder = home_.root() / "packages" / (name + "-" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "package.json")
        << test::package_json(name, R"("version": ")" + version + "\"" + (members.empty() ? "" : ", " + members));
    std::ofstream(folder / "index.js") << "module.exports = '" << version << "';\n";
    registry_.publish(folder);
  }

  platform::ChildOutcome npm(const fs::path& profile, std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--prefix", profile.string(), "--registry", registry_.url()});
    return run("npm", std::move(arguments));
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

// npm removes from node_modules what its files do not name, and fetches
// anew what they name at another version. A plugin the pack puts back, with
// the package npm nested in it, stays whole through a later install of
// another package, ours and the user's own: in the profile it was packed
// from (after npm removed it there) and in fresh profiles, one npm never
// installed into and one it did.
TEST_F(OfflinePackNpm, LaterInstallsKeepThePluginsAPackPutBack) {
  publish("helper-lib", "1.0.0");
  publish("helper-lib", "2.0.0");
  publish("zyq-weather", "1.0.0", R"("dependencies": {"helper-lib": "^1.0.0"})");
  publish("zyq-other", "1.0.0");
  publish("user-tool", "1.0.0");
  const fs::path profile = home_.path("profiles/web");
  // Profiles of the product, by its mark: a pack never turns a folder that
  // the scan reads as a plain folder into a product root.
  home_.write("profiles/web/package.json", R"({"name": "web", "version": "1.0.0", "zyq": {}})");
  // The user's own helper-lib 2 makes npm nest version 1 inside the plugin.
  ASSERT_TRUE(npm(profile, {"install", "helper-lib@2.0.0", "zyq-weather@1.0.0"}).status.succeeded());
  home_.write("profiles/web/node_modules/zyq-weather/notes.txt", "kept by the pack");
  home_.write("profiles/web/node_modules/zyq-weather/node_modules/helper-lib/notes.txt", "kept by the pack");
  const fs::path plugin = "node_modules/zyq-weather";
  const updates_test::Tree packed_plugin = updates_test::tree_of(profile / plugin);
  ASSERT_TRUE(packed_plugin.contains("node_modules/helper-lib/package.json"));
  const std::string archive = home_.path("pack.zip").string();
  auto packed = write_offline_pack(profile.string(), archive);
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());

  // Newer versions that a fetch anew would take instead.
  publish("helper-lib", "1.1.0", R"("publishConfig": {"tag": "one"})");
  publish("zyq-weather", "1.1.0", R"("dependencies": {"helper-lib": "^1.0.0"})");
  ASSERT_TRUE(npm(profile, {"uninstall", "zyq-weather"}).status.succeeded());
  ASSERT_FALSE(fs::exists(profile / plugin));
  home_.write("fresh/package.json", R"({"name": "fresh", "version": "1.0.0", "zyq": {}})");
  home_.write("installed/package.json", R"({"name": "installed", "version": "1.0.0", "zyq": {}})");
  ASSERT_TRUE(npm(home_.path("installed"), {"install", "helper-lib@2.0.0"}).status.succeeded());

  const updates::NpmInstallSettings ours{.public_registry = registry_.url()};
  for (const fs::path& target : {profile, home_.path("fresh"), home_.path("installed")}) {
    SCOPED_TRACE(target.string());
    auto count = extract_offline_pack(archive, target.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    ASSERT_EQ(updates_test::tree_of(target / plugin), packed_plugin);

    const auto installed = updates::install_npm_package("zyq-other", target, registry_.url(), std::nullopt, ours);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(updates_test::tree_of(target / plugin), packed_plugin);
    const auto user = npm(target, {"install", "user-tool"});
    ASSERT_TRUE(user.status.succeeded()) << user.err;
    EXPECT_EQ(updates_test::tree_of(target / plugin), packed_plugin);
    EXPECT_TRUE(fs::exists(target / "node_modules/zyq-other/package.json"));
  }
}

}  // namespace
}  // namespace zyq::snapshots
