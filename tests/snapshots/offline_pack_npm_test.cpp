// An offline round trip of a plugin whose dependencies real npm installed
// from a real registry (verdaccio) on 127.0.0.1: the programs npm linked
// into node_modules/.bin still run afterwards, and npm's later installs in
// the profile keep the plugins the pack put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "inventory/package_texts.h"
#include "npm_runs/npm_install.h"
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

  const npm_runs::NpmInstallSettings ours{.public_registry = registry_.url()};
  for (const fs::path& target : {profile, home_.path("fresh"), home_.path("installed")}) {
    SCOPED_TRACE(target.string());
    auto count = extract_offline_pack(archive, target.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    ASSERT_EQ(updates_test::tree_of(target / plugin), packed_plugin);

    const auto installed = npm_runs::install_npm_package("zyq-other", target, registry_.url(), std::nullopt, ours);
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

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// The six plugins of the round trip and what each asks of npm.
constexpr const char* kSixPlugins[] = {"zyq-alpha", "zyq-beta", "zyq-delta", "zyq-eps", "zyq-gamma", "zyq-omega"};

// Profiles real npm installed from a registry (verdaccio) on 127.0.0.1,
// packed once for the whole suite; the registry stops before any test, so
// whatever npm would fetch afterwards fails, and npm says it tried.
class PackedProfiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempHome();
    registry_ = new test::LocalNpmRegistry(home_->root() / "registry");
    for (const auto& [name, value] : registry_->npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    publish("lib-a", "1.0.0");
    publish("lib-a", "2.0.0");
    publish("helper-tool", "1.0.0", R"("bin": {"helper": "cli.js"})");
    publish("mac-only", "1.0.0", R"("os": ["darwin"])");
    // One plain; two with dependencies, npm nesting the one of zyq-delta
    // beside the other's; one whose dependency has a program; one with a
    // program of its own; one that depends on another plugin, packed
    // before it.
    publish("zyq-omega", "1.0.0");
    publish("zyq-alpha", "1.0.0", R"("dependencies": {"zyq-omega": "^1.0.0"})");
    publish("zyq-beta", "1.0.0", R"("dependencies": {"lib-a": "^1.0.0"})");
    publish("zyq-delta", "1.0.0", R"("dependencies": {"lib-a": "^2.0.0"})");
    publish("zyq-eps", "1.0.0", R"("dependencies": {"helper-tool": "^1.0.0"})");
    publish("zyq-gamma", "1.0.0", R"("bin": "cli.js")");
    publish("zyq-opt", "1.0.0", R"("optionalDependencies": {"mac-only": "^1.0.0"})");
    // A scoped plugin naming its program in an object, by a path from "./".
    publish("@zt/zyq-tool", "1.0.0", R"("bin": {"zt-run": "./cli.js"})");
    // A plugin with a peer (npm puts it beside the plugin) and a dependency,
    // and one whose peer is optional (npm installs it only when asked).
    publish("dep-b", "1.0.0");
    publish("dep-b", "2.0.0");
    publish("opt-peer", "1.0.0");
    publish("zyq-six", "1.0.0", R"("peerDependencies": {"dep-b": "^1.0.0"}, "dependencies": {"lib-a": "^1.0.0"})");
    publish("zyq-optpeer", "1.0.0",
            R"("peerDependencies": {"opt-peer": "^1.0.0"}, "peerDependenciesMeta": {"opt-peer": {"optional": true}})");

    home_->write("six/package.json", R"({"name": "six", "version": "1.0.0"})");
    std::vector<std::string> install = {"install"};
    install.insert(install.end(), std::begin(kSixPlugins), std::end(kSixPlugins));
    npm(home_->path("six"), install, true);
    home_->write("optional/package.json", R"({"name": "optional", "version": "1.0.0"})");
    npm(home_->path("optional"), {"install", "zyq-opt", "@zt/zyq-tool"}, true);
    // npm set to keep no package-lock.json keeps its hidden lock alone.
    home_->write("hidden/package.json", R"({"name": "hidden", "version": "1.0.0"})");
    npm(home_->path("hidden"), {"install", "zyq-opt", "--no-package-lock"}, true);
    home_->write("peers/package.json", R"({"name": "peers", "version": "1.0.0"})");
    npm(home_->path("peers"), {"install", "zyq-six", "zyq-optpeer"}, true);
    // Targets: one whose own dep-b is another version (a profile of the
    // product, by its mark, which the scan reads as one though it holds no
    // plugin yet), and one with none.
    home_->write("peers-other/package.json", R"({"name": "other", "version": "1.0.0", "zyq": {}})");
    npm(home_->path("peers-other"), {"install", "dep-b@2.0.0"}, true);
    home_->write("peers-fresh/package.json", R"({"name": "fresh", "version": "1.0.0"})");
    for (const char* profile : {"six", "optional", "hidden", "peers"}) {
      const std::string archive = home_->path(std::string(profile) + ".zip").string();
      auto packed = write_offline_pack(home_->path(profile).string(), archive);
      if (!packed) throw std::runtime_error(format_updater_error(packed.error()));
      packs_[profile] = *packed;
    }
    delete registry_;
    registry_ = nullptr;
  }

  static void TearDownTestSuite() {
    env_.clear();
    delete registry_;
    delete home_;
  }

  static void publish(const std::string& name, const std::string& version, const std::string& members = "") {
    const fs::path folder = home_->root() / "packages" / (name + "-" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "package.json")
        << test::package_json(name, R"("version": ")" + version + "\"" + (members.empty() ? "" : ", " + members));
    std::ofstream(folder / "index.js") << "module.exports = '" << name << "@" << version << "';\n";
    std::ofstream(folder / "cli.js") << "#!/usr/bin/env node\nconsole.log('" << name << " ran');\n";
    registry_->publish(folder);
  }

  // npm in `profile`, against the registry while it runs, and a closed one
  // after; with every request it makes in its output.
  static platform::ChildOutcome npm(const fs::path& profile, std::vector<std::string> arguments, bool must = false) {
    arguments.insert(arguments.end(), {"--prefix", profile.string(), "--loglevel", "http", "--registry",
                                       registry_ ? registry_->url() : "http://127.0.0.1:9"});
    auto outcome = platform::run_child(
        {.program = "npm", .lookup = platform::ProgramLookup::SearchPath, .arguments = std::move(arguments)});
    if (!outcome) throw std::runtime_error("cannot start npm: " + outcome.error().message());
    if (must && !outcome->status.succeeded()) throw std::runtime_error("npm failed: " + outcome->err);
    return *outcome;
  }

  static platform::ChildOutcome node(const fs::path& folder, std::vector<std::string> arguments) {
    auto outcome = platform::run_child({.program = "node", .lookup = platform::ProgramLookup::SearchPath,
                                        .arguments = std::move(arguments), .working_dir = folder});
    if (!outcome) throw std::runtime_error("cannot start node: " + outcome.error().message());
    return *outcome;
  }

  static platform::ChildOutcome run(const fs::path& program) {
    auto outcome = platform::run_child({.program = program});
    if (!outcome) throw std::runtime_error("cannot start " + program.string() + ": " + outcome.error().message());
    return *outcome;
  }

  static std::string names_of(const std::vector<NotRecordedPlugin>& left) {
    std::string names;
    for (const NotRecordedPlugin& plugin : left) names += plugin.name + " (" + plugin.reason + ") ";
    return names;
  }

  static inline test::TempHome* home_ = nullptr;
  static inline test::LocalNpmRegistry* registry_ = nullptr;
  static inline std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  static inline std::map<std::string, OfflinePackResult> packs_;
};

// The round trip into the profile it came from, a fresh profile with a
// package.json only, one with an empty lock and a plain folder: every
// plugin is recorded, and a plain npm install afterwards, with no registry
// to reach, fetches nothing and keeps all six; each loads and each program
// runs.
TEST_F(PackedProfiles, AllSixPluginsSurviveNpmInEveryKindOfTarget) {
  home_->write("fresh/package.json", R"({"name": "fresh", "version": "1.0.0"})");
  home_->write("locked/package.json", R"({"name": "locked", "version": "1.0.0"})");
  home_->write("locked/package-lock.json",
               R"({"name": "locked", "version": "1.0.0", "lockfileVersion": 3, "requires": true,)"
               R"( "packages": {"": {"name": "locked", "version": "1.0.0"}}})");
  EXPECT_EQ(packs_["six"].plugins, 6u);
  EXPECT_EQ(packs_["six"].dependencies, std::optional<std::uint64_t>(2));
  fs::create_directories(home_->path("plain"));
  for (const char* target : {"six", "fresh", "locked", "plain"}) {
    SCOPED_TRACE(target);
    const fs::path folder = home_->path(target);
    auto applied = extract_offline_pack(home_->path("six.zip").string(), folder.string());
    ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
    EXPECT_TRUE(applied->not_recorded.empty()) << names_of(applied->not_recorded);
    // Each plugin carries what npm placed beside it, with its program
    // links; the one that depends on another plugin does not carry it. The
    // plugin's own program is linked by the unpack, as npm links it.
    const updates_test::Tree tree = updates_test::tree_of(folder);
    EXPECT_TRUE(tree.contains("node_modules/zyq-beta/node_modules/lib-a/package.json"));
    EXPECT_TRUE(tree.contains("node_modules/zyq-delta/node_modules/lib-a/package.json"));
    EXPECT_TRUE(tree.contains("node_modules/zyq-eps/node_modules/helper-tool/cli.js"));
    EXPECT_EQ(tree.at("node_modules/zyq-eps/node_modules/.bin/helper"), "link ../helper-tool/cli.js");
    EXPECT_FALSE(tree.contains("node_modules/zyq-alpha/node_modules/zyq-omega/package.json"));
    EXPECT_EQ(tree.at("node_modules/.bin/zyq-gamma"), "link ../zyq-gamma/cli.js");
    std::map<std::string, updates_test::Tree> put_back;
    for (const char* plugin : kSixPlugins) put_back[plugin] = updates_test::tree_of(folder / "node_modules" / plugin);

    const auto installed = npm(folder, {"install"});
    ASSERT_TRUE(installed.status.succeeded()) << installed.err;
    EXPECT_EQ(installed.err.find("http fetch"), std::string::npos) << installed.err;
    for (const char* plugin : kSixPlugins) {
      SCOPED_TRACE(plugin);
      EXPECT_EQ(updates_test::tree_of(folder / "node_modules" / plugin), put_back[plugin]);
      const auto loaded = node(folder, {"-e", std::string("require('") + plugin + "')"});
      EXPECT_TRUE(loaded.status.succeeded()) << loaded.err;
    }
    for (const fs::path program : {"node_modules/.bin/zyq-gamma", "node_modules/zyq-eps/node_modules/.bin/helper"}) {
      const auto ran = run(folder / program);
      EXPECT_TRUE(ran.status.succeeded()) << program << ": " << ran.err;
    }
  }
}

// An optional dependency that is not installed keeps nothing out: npm
// never removes a package because one cannot be installed. In the profile
// it came from, npm's lock says npm skipped it on this machine, and npm
// keeps the plugin without fetching. A profile without a lock knows nothing
// of it: npm looks it up (here it finds no registry) and keeps the plugin
// all the same, so the plugin is recorded there too, also where the
// profile's package.json named an older version. Where that names it by a
// tag no version satisfies, the plugin is named, and the reply says what
// npm puts back. A scoped plugin beside it gets the program link npm makes,
// and npm keeps it.
TEST_F(PackedProfiles, AnOptionalDependencyNotInstalledKeepsNothingOut) {
  const std::string pack = home_->path("optional.zip").string();
  const fs::path same = home_->path("optional");
  auto applied = extract_offline_pack(pack, same.string());
  ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
  EXPECT_TRUE(applied->not_recorded.empty()) << names_of(applied->not_recorded);
  const updates_test::Tree put_back = updates_test::tree_of(same / "node_modules/zyq-opt");
  const auto installed = npm(same, {"install"});
  ASSERT_TRUE(installed.status.succeeded()) << installed.err;
  EXPECT_EQ(installed.err.find("http fetch"), std::string::npos) << installed.err;
  EXPECT_EQ(updates_test::tree_of(same / "node_modules/zyq-opt"), put_back);
  EXPECT_TRUE(run(same / "node_modules/.bin/zt-run").status.succeeded());

  struct Row {
    const char* target;
    std::string zyq_opt_range;  // in the profile's package.json; none when empty
    std::optional<std::string> left_out_puts_back;  // left out, and what npm puts back
  };
  const Row rows[] = {{"optional-fresh", "", std::nullopt},
                      {"optional-older", "^0.9.0", std::nullopt},
                      {"optional-tagged", "latest", "latest"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const fs::path folder = home_->path(row.target);
    const std::string named =
        row.zyq_opt_range.empty() ? "" : R"(, "dependencies": {"zyq-opt": ")" + row.zyq_opt_range + "\"}";
    home_->write(std::string(row.target) + "/package.json", R"({"name": "fresh", "version": "1.0.0")" + named + "}");
    auto fresh = extract_offline_pack(pack, folder.string());
    ASSERT_TRUE(fresh.has_value()) << format_updater_error(fresh.error());
    // The scoped plugin beside it is recorded, its program linked as npm
    // links it.
    EXPECT_EQ(updates_test::tree_of(folder / "node_modules/.bin").at("zt-run"), "link ../@zt/zyq-tool/cli.js");
    if (row.left_out_puts_back) {
      ASSERT_EQ(fresh->not_recorded.size(), 1u) << names_of(fresh->not_recorded);
      EXPECT_EQ(fresh->not_recorded[0].name, "zyq-opt");
      EXPECT_EQ(fresh->not_recorded[0].npm_puts_back, row.left_out_puts_back);
      continue;
    }
    EXPECT_TRUE(fresh->not_recorded.empty()) << names_of(fresh->not_recorded);
    const updates_test::Tree plugin = updates_test::tree_of(folder / "node_modules/zyq-opt");
    const updates_test::Tree tool = updates_test::tree_of(folder / "node_modules/@zt/zyq-tool");
    // npm's pauses between tries would only slow the test down.
    const auto kept = npm(folder, {"install", "--fetch-retries", "0"});
    ASSERT_TRUE(kept.status.succeeded()) << kept.err;
    // npm looked the optional dependency up.
    EXPECT_NE(kept.err.find("mac-only"), std::string::npos) << kept.err;
    EXPECT_EQ(updates_test::tree_of(folder / "node_modules/zyq-opt"), plugin);
    EXPECT_EQ(updates_test::tree_of(folder / "node_modules/@zt/zyq-tool"), tool);
    const auto ran = run(folder / "node_modules/.bin/zt-run");
    EXPECT_TRUE(ran.status.succeeded()) << ran.err;
    const auto listed = npm(folder, {"ls", "--all"});
    EXPECT_TRUE(listed.status.succeeded()) << listed.out << listed.err;
  }
}

// npm looks for a peer beside the plugin that needs it, never inside it:
// a pack carries no peer, and a target without the peer at a version the
// plugin accepts leaves the plugin out, with the reason. An optional peer
// npm has not installed keeps nothing out. Where the plugins are recorded,
// npm's next install, with no registry to reach, keeps them.
TEST_F(PackedProfiles, APeerIsNeverCarriedAndATargetWithoutItIsNamed) {
  struct Row {
    const char* target;
    std::optional<std::string> six_left_out;  // a part of the reason
  };
  const Row rows[] = {{"peers", std::nullopt},
                      {"peers-other", "依赖 dep-b 的版本 2.0.0 不满足 ^1.0.0"},
                      {"peers-fresh", "依赖 dep-b 不在 npm 查找的位置"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const fs::path folder = home_->path(row.target);
    auto applied = extract_offline_pack(home_->path("peers.zip").string(), folder.string());
    ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
    const updates_test::Tree tree = updates_test::tree_of(folder);
    EXPECT_FALSE(tree.contains("node_modules/zyq-six/node_modules/dep-b/package.json"));
    EXPECT_TRUE(tree.contains("node_modules/zyq-six/node_modules/lib-a/package.json"));
    EXPECT_FALSE(tree.contains("node_modules/zyq-optpeer/node_modules/opt-peer/package.json"));
    if (row.six_left_out) {
      ASSERT_EQ(applied->not_recorded.size(), 1u) << names_of(applied->not_recorded);
      EXPECT_EQ(applied->not_recorded[0].name, "zyq-six");
      EXPECT_NE(applied->not_recorded[0].reason.find(*row.six_left_out), std::string::npos)
          << applied->not_recorded[0].reason;
    } else {
      EXPECT_TRUE(applied->not_recorded.empty()) << names_of(applied->not_recorded);
    }
    std::map<std::string, updates_test::Tree> put_back;
    for (const char* plugin : {"zyq-six", "zyq-optpeer"}) {
      put_back[plugin] = updates_test::tree_of(folder / "node_modules" / plugin);
    }
    const auto installed = npm(folder, {"install"});
    ASSERT_TRUE(installed.status.succeeded()) << installed.err;
    EXPECT_EQ(installed.err.find("http fetch"), std::string::npos) << installed.err;
    EXPECT_EQ(updates_test::tree_of(folder / "node_modules/zyq-optpeer"), put_back["zyq-optpeer"]);
    if (!row.six_left_out) EXPECT_EQ(updates_test::tree_of(folder / "node_modules/zyq-six"), put_back["zyq-six"]);
  }
}

// In a profile npm keeps no package-lock.json for, its hidden lock names
// the plugin npm installed and not the optional dependency npm skipped on
// this machine: the plugin put back there is recorded, and npm keeps it.
TEST_F(PackedProfiles, AnOptionalDependencyNpmSkippedUnderItsHiddenLockIsNotNeeded) {
  const fs::path folder = home_->path("hidden");
  ASSERT_FALSE(fs::exists(folder / "package-lock.json"));
  auto applied = extract_offline_pack(home_->path("hidden.zip").string(), folder.string());
  ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
  EXPECT_TRUE(applied->not_recorded.empty()) << names_of(applied->not_recorded);
  const updates_test::Tree put_back = updates_test::tree_of(folder / "node_modules/zyq-opt");
  const auto installed = npm(folder, {"install", "--no-package-lock"});
  ASSERT_TRUE(installed.status.succeeded()) << installed.err;
  EXPECT_EQ(updates_test::tree_of(folder / "node_modules/zyq-opt"), put_back);
}

}  // namespace
}  // namespace zyq::snapshots
