// An update of a plugin that npm installed into a profile leaves what its
// new version needs installed where npm looks, with real npm and a real
// registry (verdaccio): `require` of the plugin works and `npm ci` in the
// profile succeeds afterwards. A version that needs nothing new runs no npm,
// and an npm that fails or runs out of time undoes the update.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "catalog/catalog_test_support.h"
#include "inventory/plugin_scan.h"
#include "npm/npm_texts.h"
#include "platform/child_process.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Keeps every event and calls `on_event` with each payload first.
class WatchingEventSink final : public EventSink {
 public:
  std::function<void(const std::string& payload)> on_event;
  test::RecordingEventSink recorded;

  void emit(std::string_view event, std::string payload_json) override {
    if (on_event) on_event(payload_json);
    recorded.emit(event, std::move(payload_json));
  }

  bool saw_phase(const std::string& phase) const {
    return std::ranges::any_of(recorded.events(), [&](const auto& event) {
      return event.payload.find("\"phase\":\"" + phase + "\"") != std::string::npos;
    });
  }
};

class UpdateInNpmProfile : public testing::Test {
 protected:
  UpdateInNpmProfile() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // A registry that is gone fails at once instead of after npm's pauses.
    env_.push_back(std::make_unique<test::ScopedEnv>("npm_config_fetch_retries", "0"));
    settings_.backup_before_update = true;
    settings_.install_registry = registry_.url();
    publish("tiny-dep", "1.0.0");
    publish("tiny-dep2", "1.0.0");
  }

  // A package whose index.js requires every package its groups name, its
  // peers' too, but for the peers it marks optional.
  // `extra` adds keys of its own to the package.json.
  void publish(const std::string& name, const std::string& version, const Json& groups = Json::object(),
               const Json& extra = Json::object()) {
    const fs::path folder = home_.root() / "packages" / (name + "@" + version);
    fs::create_directories(folder);
    Json package = {{"name", name}, {"version", version}, {"main", "index.js"}, {"keywords", {"zyq-plugin"}}};
    package.update(extra);
    std::string script;
    const Json meta = groups.value("peerDependenciesMeta", Json::object());
    for (const auto& [group, named] : groups.items()) {
      package[group] = named;
      if (group == "peerDependenciesMeta") continue;
      for (const auto& [dependency, range] : named.items()) {
        if (meta.contains(dependency)) continue;
        script += "require('" + dependency + "');\n";
      }
    }
    std::ofstream(folder / "package.json") << package.dump();
    std::ofstream(folder / "index.js") << script << "module.exports = '" << version << "';\n";
    registry_.publish(folder);
  }

  // A profile holding each of `names` at 1.0.0, installed by npm as the
  // program runs it.
  fs::path profile_with(const std::vector<std::string>& names) {
    const fs::path profile = home_.path("profiles/p");
    home_.write("profiles/p/package.json", R"({"name": "profile", "version": "1.0.0", "private": true})");
    settings_.plugin_directory = profile.string();
    std::vector<std::string> arguments = {"install"};
    for (const std::string& name : names) arguments.push_back(name + "@1.0.0");
    for (const char* option : {"--no-audit", "--no-fund", "--legacy-peer-deps", "--registry"}) arguments.push_back(option);
    arguments.push_back(registry_.url());
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = arguments,
                                    .working_dir = profile,
                                    .time_limit = std::chrono::seconds(120)});
    EXPECT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
    return profile;
  }

  UpdateRun update_to_1_1_0(const fs::path& profile, const std::string& name) {
    UpdateRun run;
    run.settings = settings_;
    auto plugins = inventory::scan_product_plugins(profile.string());
    EXPECT_TRUE(plugins);
    if (plugins) {
      const auto it = std::ranges::find_if(*plugins, [&](const PluginInfo& p) { return p.manifest.id == name; });
      EXPECT_NE(it, plugins->end()) << name;
      if (it != plugins->end()) run.plugin = *it;
    }
    run.plugin.latest_version = "1.1.0";
    run.plugin.download_url = registry_.url() + "/" + name + "/-/" + name + "-1.1.0.tgz";
    run.endpoints = test::loopback_endpoints(server_);
    // npm's last try, on the public registry, stays on this one.
    run.npm.public_registry = registry_.url();
    return run;
  }

public:
  static std::string installed_version(const fs::path& profile, const std::string& name) {
    const fs::path file = profile / "node_modules" / name / "package.json";
    return fs::exists(file) ? Json::parse(std::ifstream(file)).value("version", "") : "";
  }

protected:
  // `node -e "require(NAME)"` in the profile: empty when it works, else
  // what node said.
  static std::string require_failure(const fs::path& profile, const std::string& name) {
    auto ran = platform::run_child({.program = "node",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"-e", "require('" + name + "')"},
                                    .working_dir = profile,
                                    .time_limit = std::chrono::seconds(60)});
    if (!ran) return "node did not start";
    return ran->status.succeeded() ? "" : ran->err + ran->out;
  }

  std::string npm_ci_failure(const fs::path& profile) const {
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"ci", "--registry", registry_.url(), "--no-audit", "--no-fund"},
                                    .working_dir = profile,
                                    .time_limit = std::chrono::seconds(120)});
    if (!ran) return "npm did not start";
    return ran->status.succeeded() ? "" : ran->err + ran->out;
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  test::FakeHttpServer server_;
  AppConfig settings_;
};

std::vector<std::string> names_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The version a package needs of `dependency` is the one where npm looks:
// in the package's own node_modules, else in the profile's.
std::string version_for(const fs::path& profile, const std::string& package, const std::string& dependency) {
  const std::string own = UpdateInNpmProfile::installed_version(profile / "node_modules" / package, dependency);
  return own.empty() ? UpdateInNpmProfile::installed_version(profile, dependency) : own;
}

// Several plugins of one profile, each updated to a version that needs
// something else; the last needs nothing new.
TEST_F(UpdateInNpmProfile, TheNewVersionFindsWhatItNeeds) {
  struct Case {
    std::string name;  // the plugin's package
    Json old_groups;
    Json new_groups;
    std::map<std::string, std::string> needed;  // the versions found after the update
    bool npm_runs;
  };
  const Json tiny_dep_1 = {{"dependencies", {{"tiny-dep", "^1.0.0"}}}};
  const std::vector<Case> cases = {
      {"zyq-new-dependency", tiny_dep_1, {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}},
       {{"tiny-dep", "1.0.0"}, {"tiny-dep2", "1.0.0"}}, true},
      {"zyq-moved-range", tiny_dep_1, {{"dependencies", {{"tiny-dep", "^2.0.0"}}}}, {{"tiny-dep", "2.0.0"}}, true},
      {"zyq-new-optional", tiny_dep_1,
       {{"dependencies", {{"tiny-dep", "^1.0.0"}}}, {"optionalDependencies", {{"tiny-opt", "^1.0.0"}}}},
       {{"tiny-dep", "1.0.0"}, {"tiny-opt", "1.0.0"}}, true},
      {"zyq-new-peer", Json::object(), {{"peerDependencies", {{"tiny-peer", "^1.0.0"}}}}, {{"tiny-peer", "1.0.0"}},
       true},
      {"zyq-nothing-new", tiny_dep_1, tiny_dep_1, {{"tiny-dep", "1.0.0"}}, false},
      // npm installs an optional peer only when asked for it.
      {"zyq-optional-peer", tiny_dep_1,
       {{"dependencies", {{"tiny-dep", "^1.0.0"}}},
        {"peerDependencies", {{"tiny-opt-peer", "^1.0.0"}}},
        {"peerDependenciesMeta", {{"tiny-opt-peer", {{"optional", true}}}}}},
       {{"tiny-dep", "1.0.0"}}, false},
  };
  for (const auto& [name, version] : {std::pair{"tiny-dep", "2.0.0"}, {"tiny-opt", "1.0.0"}, {"tiny-peer", "1.0.0"}}) {
    publish(name, version);
  }
  std::vector<std::string> names;
  for (const Case& c : cases) {
    publish(c.name, "1.0.0", c.old_groups);
    names.push_back(c.name);
  }
  const fs::path profile = profile_with(names);
  for (const Case& c : cases) publish(c.name, "1.1.0", c.new_groups);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t asked_before = registry_.requests().size();
    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(profile, c.name), events);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(*updated, "1.1.0");
    EXPECT_EQ(events.saw_phase("npm"), c.npm_runs);
    if (!c.npm_runs) {
      // Only our own download of the archive reached the registry.
      const auto asked = registry_.requests();
      EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(asked_before), asked.end()),
                std::vector<std::string>{"GET /" + c.name + "/-/" + c.name + "-1.1.0.tgz"});
    }
    EXPECT_EQ(installed_version(profile, c.name), "1.1.0");
    for (const auto& [dependency, version] : c.needed) {
      EXPECT_EQ(version_for(profile, c.name, dependency), version) << dependency;
    }
    EXPECT_EQ(require_failure(profile, c.name), "");
  }

  EXPECT_EQ(npm_ci_failure(profile), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " after npm ci");
    EXPECT_EQ(installed_version(profile, c.name), "1.1.0");
    EXPECT_EQ(require_failure(profile, c.name), "");
  }
}

// Every package under a node_modules folder as "path name@version",
// nested ones too: what `require` finds wherever it looks.
std::vector<std::string> installed_packages(const fs::path& profile) {
  std::vector<std::string> listed;
  const fs::path modules = profile / "node_modules";
  for (auto it = fs::recursive_directory_iterator(modules); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() != "package.json" || it->path().parent_path().parent_path().filename() == ".bin") continue;
    const Json package = Json::parse(std::ifstream(it->path()), nullptr, false);
    if (!package.is_object()) continue;
    listed.push_back(it->path().parent_path().lexically_relative(modules).generic_string() + " " +
                     package.value("name", "") + "@" + package.value("version", ""));
  }
  std::ranges::sort(listed);
  return listed;
}

// npm's step fails, before npm changed anything or after it had moved
// packages of the profile: the plugin folder, npm's files and the rest of
// node_modules are as they were before the update, byte for byte, and the
// reply carries npm's report. npm itself, with the registry gone, finds
// nothing to change afterwards.
TEST_F(UpdateInNpmProfile, AnUpdateWhoseNpmFailsIsUndone) {
  const Json tiny_dep_1 = {{"dependencies", {{"tiny-dep", "^1.0.0"}}}};
  const Json shared_1 = {{"dependencies", {{"shared", "^1.0.0"}}}};
  publish("shared", "1.0.0");
  publish("shared", "2.0.0");
  // Its install script outlasts npm's time limit, after npm has put the
  // packages in place and before it writes its files.
  publish("slow-setup", "1.0.0", Json::object(),
          {{"scripts", {{"postinstall", "node -e \"setTimeout(() => {}, 120000)\""}}}});
  publish("zyq-notes", "1.0.0", tiny_dep_1);
  publish("zyq-shared-notes", "1.0.0", shared_1);
  publish("zyq-slow-notes", "1.0.0", tiny_dep_1);
  const fs::path profile = profile_with({"zyq-notes", "zyq-shared-notes", "zyq-slow-notes"});
  publish("zyq-notes", "1.1.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}});
  // npm moves the profile's shared to 2.0.0 for it; its peer is on no
  // registry.
  publish("zyq-shared-notes", "1.1.0",
          {{"dependencies", {{"shared", "^2.0.0"}}}, {"peerDependencies", {{"absent-peer", "^1.0.0"}}}});
  publish("zyq-slow-notes", "1.1.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"slow-setup", "^1.0.0"}}}});
  const std::vector<std::string> files = {"package.json", "package-lock.json", "node_modules/.package-lock.json"};
  const auto npm_files = [&] {
    std::vector<std::string> bytes;
    for (const std::string& file : files) bytes.push_back(updates_test::file_content(profile / file));
    return bytes;
  };
  const auto node_modules = [&] { return updates_test::tree_of(profile / "node_modules"); };
  const updates_test::Tree tree_before = node_modules();
  const std::vector<std::string> packages_before = installed_packages(profile);
  const std::vector<std::string> files_before = npm_files();
  const std::vector<std::string> profile_before = {".updater_backups", "node_modules", "package-lock.json",
                                                   "package.json"};

  struct Case {
    std::string name;
    std::string plugin;
    std::function<void(UpdateRun&, WatchingEventSink&)> arrange;
    std::string npm_report;  // how npm's part of the reply begins
  };
  const std::vector<Case> cases = {
      {"npm runs out of time", "zyq-notes",
       [](UpdateRun& run, WatchingEventSink&) { run.npm.time_limit = std::chrono::milliseconds(50); },
       std::string(npm::kNpmTimeoutText)},
      {"npm runs out of time after moving packages", "zyq-slow-notes",
       [](UpdateRun& run, WatchingEventSink&) { run.npm.time_limit = std::chrono::seconds(15); },
       std::string(npm::kNpmTimeoutText)},
      {"a shared dependency moved to another major, then a peer not found", "zyq-shared-notes",
       [](UpdateRun&, WatchingEventSink&) {}, "npm install 失败: "},
      {"the registry stopped mid-update", "zyq-notes",
       [&](UpdateRun&, WatchingEventSink& events) {
         events.on_event = [&](const std::string& payload) {
           if (payload.find("\"phase\":\"compat\",\"percent\":74") != std::string::npos) registry_.close();
         };
       },
       "npm install 失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run = update_to_1_1_0(profile, c.plugin);
    WatchingEventSink events;
    c.arrange(run, events);
    auto updated = run_plugin_update(run, events);
    ASSERT_FALSE(updated);
    const std::string reply = format_updater_error(updated.error());
    EXPECT_TRUE(reply.starts_with("其他错误: 新版本所需的依赖未能安装，更新已撤销: " + c.npm_report)) << reply;
    EXPECT_TRUE(events.saw_phase("npm"));
    EXPECT_TRUE(events.saw_phase("rollback"));
    EXPECT_EQ(installed_packages(profile), packages_before);
    EXPECT_EQ(node_modules(), tree_before);
    EXPECT_EQ(npm_files(), files_before);
    EXPECT_EQ(names_of(profile), profile_before);
  }

  // The registry is gone: npm, reading the profile as the failed updates
  // left it, has nothing to fetch and nothing to change.
  auto offline = platform::run_child({.program = "npm",
                                      .lookup = platform::ProgramLookup::SearchPath,
                                      .arguments = {"install", "--offline", "--no-audit", "--no-fund",
                                                    "--legacy-peer-deps"},
                                      .working_dir = profile,
                                      .time_limit = std::chrono::seconds(120)});
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->status.succeeded()) << offline->err;
  EXPECT_EQ(installed_packages(profile), packages_before);
  EXPECT_EQ(npm_files(), files_before);
}

}  // namespace
}  // namespace zyq::updates
