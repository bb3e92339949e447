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
#include <map>
#include <memory>

#include "catalog/catalog_test_support.h"
#include "inventory/plugin_scan.h"
#include "npm/npm_texts.h"
#include "platform/child_process.h"
#include "settling/kept_aside_news.h"
#include "settling/kept_old_folder.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"
#include "support/later_removals.h"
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
  // `extra` adds keys of its own to the package.json, `files` files of its
  // own (an index.js among them replaces the one made).
  void publish(const std::string& name, const std::string& version, const Json& groups = Json::object(),
               const Json& extra = Json::object(), const std::map<std::string, std::string>& files = {}) {
    registry_.publish(write_package("packages", name, version, groups, extra, files));
  }

  fs::path write_package(const std::string& under, const std::string& name, const std::string& version,
                         const Json& groups, const Json& extra, const std::map<std::string, std::string>& files) {
    const fs::path folder = home_.root() / under / (name + "@" + version);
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
    for (const auto& [file, content] : files) {
      fs::create_directories((folder / file).parent_path());
      std::ofstream(folder / file) << content;
    }
    return folder;
  }

  // A profile holding each of `names` at 1.0.0, installed by npm as the
  // program runs it.
  fs::path profile_with(const std::vector<std::string>& names) {
    std::vector<std::string> specs;
    for (const std::string& name : names) specs.push_back(name + "@1.0.0");
    return profile_installing(specs);
  }

  // A profile that `npm install SPECS OPTIONS` made from the registry.
  fs::path profile_installing(const std::vector<std::string>& specs, const std::vector<std::string>& options = {}) {
    const fs::path profile = home_.path("profiles/p");
    home_.write("profiles/p/package.json", R"({"name": "profile", "version": "1.0.0", "private": true})");
    settings_.plugin_directory = profile.string();
    std::vector<std::string> arguments = {"install"};
    arguments.insert(arguments.end(), specs.begin(), specs.end());
    arguments.insert(arguments.end(), options.begin(), options.end());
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

// What stands in `folder` once the removals a run left to go on after its
// reply have ended.
std::vector<std::string> names_of(const fs::path& folder) {
  EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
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

// A script that writes `text` into `file` when it runs.
std::string script_writing(const fs::path& file, const std::string& text) {
  return "require('fs').writeFileSync(" + Json(file.string()).dump() + ", " + Json(text).dump() + ");\n";
}

// A package.json as a JSON value; null when it cannot be read.
Json json_file(const fs::path& file) { return Json::parse(std::ifstream(file), nullptr, false); }

bool named_taken(const WatchingEventSink& events) {
  return std::ranges::any_of(events.recorded.events(), [](const auto& event) { return event.name == "npm_taken_plugins"; });
}

// The folders directly in `folder`, sorted; none when it does not exist.
std::vector<std::string> folders_in(const fs::path& folder) {
  EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// What lands is the archive our download verified, whatever a registry
// serves npm under the same name and version: the check's registry serves
// zyq-two@1.1.0 as one archive, the install source another with other code
// and a postinstall. npm adds what the new version needs; the verified
// archive's own postinstall runs in the plugin's real folder, the other's
// never.
TEST_F(UpdateInNpmProfile, TheVerifiedArchiveLandsWhateverTheInstallSourceServes) {
  test::LocalNpmRegistry source(home_.root() / "install-source");
  const fs::path foreign_ran = home_.path("foreign-script-ran");
  const Json needs = {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}};
  const Json scripted = {{"scripts", {{"postinstall", "node make.js"}}}};
  publish("zyq-two", "1.0.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}}}});
  publish("zyq-two", "1.1.0", needs, scripted,
          {{"make.js", "require('fs').writeFileSync(__dirname + '/made.txt', __dirname);\n"},
           {"index.js", "module.exports = 'verified';\n"}});
  for (const char* package : {"tiny-dep@1.0.0", "tiny-dep2@1.0.0", "zyq-two@1.0.0"}) {
    source.publish(home_.root() / "packages" / package);
  }
  source.publish(write_package("packages-b", "zyq-two", "1.1.0", needs, scripted,
                               {{"make.js", script_writing(foreign_ran, "ran")},
                                {"index.js", "module.exports = 'foreign';\n"}}));
  const fs::path profile = profile_with({"zyq-two"});
  settings_.install_registry = source.url();
  UpdateRun run = update_to_1_1_0(profile, "zyq-two");
  run.npm.public_registry = source.url();

  WatchingEventSink events;
  auto updated = run_plugin_update(run, events);
  ASSERT_TRUE(updated) << format_updater_error(updated.error());
  EXPECT_TRUE(events.saw_phase("npm"));
  const fs::path folder = fs::canonical(profile / "node_modules" / "zyq-two");
  EXPECT_EQ(updates_test::file_content(folder / "index.js"), "module.exports = 'verified';\n");
  EXPECT_EQ(updates_test::file_content(folder / "made.txt"), folder.string());
  EXPECT_FALSE(fs::exists(foreign_ran));
  EXPECT_EQ(installed_version(profile, "tiny-dep2"), "1.0.0");
  EXPECT_EQ(require_failure(profile, "zyq-two"), "");
}

// npm may fetch the plugin itself instead of keeping the folder that
// landed (here a program its package.json names is missing from the
// archive, and the records, of an archive from no registry, name no
// address): what it fetches is another archive of the same version, from
// the install source. The update is refused before any script of it runs,
// and the profile is as it was.
TEST_F(UpdateInNpmProfile, APluginNpmFetchesItselfIsRefusedBeforeAnyOfItsScriptsRun) {
  const fs::path foreign_ran = home_.path("foreign-script-ran");
  const Json needs = {{"dependencies", {{"tiny-dep2", "^1.0.0"}}}};
  publish("zyq-bin", "1.0.0");
  publish("zyq-bin", "1.1.0", needs, {{"bin", {{"zyq-bin", "cli.js"}}}, {"scripts", {{"postinstall", "node make.js"}}}},
          {{"make.js", script_writing(foreign_ran, "ran")}, {"cli.js", "#!/usr/bin/env node\n"}});
  Json verified = {{"name", "zyq-bin"}, {"version", "1.1.0"}, {"main", "index.js"}, {"bin", {{"zyq-bin", "cli.js"}}}};
  verified.update(needs);
  server_.route("GET", "/dl/zyq-bin-1.1.0.tgz",
                test::FakeReply{.body = test::tgz_bytes({test::file_entry("package/package.json", verified.dump()),
                                                         test::file_entry("package/index.js", "module.exports = 1;\n")})});
  const fs::path profile = profile_with({"zyq-bin"});
  const updates_test::Tree before = updates_test::tree_of(profile, ".updater_backups");
  UpdateRun run = update_to_1_1_0(profile, "zyq-bin");
  run.plugin.download_url = server_.base_url() + "/dl/zyq-bin-1.1.0.tgz";

  WatchingEventSink events;
  auto updated = run_plugin_update(run, events);
  ASSERT_FALSE(updated);
  EXPECT_EQ(format_updater_error(updated.error()),
            "其他错误: npm 以自行获取的文件替换了已校验的更新包 zyq-bin 1.1.0，其中的脚本均未运行，更新已撤销");
  EXPECT_FALSE(fs::exists(foreign_ran));
  EXPECT_EQ(updates_test::tree_of(profile, ".updater_backups"), before);
}

// A plugin installed under another name stays so: the package the alias
// names lands, package.json and the lock keep the alias, and a package of
// the alias's own name on the registry is never installed.
TEST_F(UpdateInNpmProfile, AnAliasStaysAnAlias) {
  const fs::path foreign_ran = home_.path("foreign-script-ran");
  publish("zyq-notes", "1.0.0");
  publish("zyq-notes", "1.1.0", {{"dependencies", {{"tiny-dep2", "^1.0.0"}}}});
  publish("notes", "1.1.0", Json::object(), {{"scripts", {{"postinstall", "node make.js"}}}},
          {{"make.js", script_writing(foreign_ran, "ran")}});
  const fs::path profile = profile_installing({"notes@npm:zyq-notes@1.0.0"}, {"--save-exact"});
  ASSERT_EQ(json_file(profile / "package.json")["dependencies"]["notes"], "npm:zyq-notes@1.0.0");
  const UpdateRun run = update_to_1_1_0(profile, "zyq-notes");
  ASSERT_EQ(run.plugin.install_path, (profile / "node_modules" / "notes").string());

  WatchingEventSink events;
  auto updated = run_plugin_update(run, events);
  ASSERT_TRUE(updated) << format_updater_error(updated.error());
  const auto expect_the_alias = [&] {
    const Json installed = json_file(profile / "node_modules" / "notes" / "package.json");
    EXPECT_EQ(installed["name"], "zyq-notes");
    EXPECT_EQ(installed["version"], "1.1.0");
    EXPECT_EQ(json_file(profile / "package.json")["dependencies"]["notes"], "npm:zyq-notes@^1.1.0");
    for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
      const Json packages = json_file(profile / lock)["packages"];
      EXPECT_EQ(packages["node_modules/notes"]["name"], "zyq-notes") << lock;
      EXPECT_EQ(packages["node_modules/notes"]["version"], "1.1.0") << lock;
    }
    EXPECT_EQ(json_file(profile / "package-lock.json")["packages"][""]["dependencies"]["notes"],
              "npm:zyq-notes@^1.1.0");
    EXPECT_FALSE(fs::exists(foreign_ran));
  };
  expect_the_alias();
  EXPECT_EQ(npm_ci_failure(profile), "");
  expect_the_alias();
}

// The plugin's own folder is replaced by the update on purpose: npm's run
// never names it as taken, whatever the backup setting, and a backup is
// written only when the settings ask for one. A file the user keeps inside
// the plugin folder stays there, as on an update that needs no npm.
TEST_F(UpdateInNpmProfile, TheUpdatedPluginKeepsItsUsersFileAndIsNeverNamedTaken) {
  publish("zyq-kept", "1.0.0");
  publish("zyq-kept", "1.1.0", {{"dependencies", {{"tiny-dep2", "^1.0.0"}}}});
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "backup on" : "backup off");
    // The last round's undo copy may still be going, after its reply.
    if (fs::exists(home_.path("profiles/p"))) EXPECT_TRUE(test::removals_finished_in(home_.path("profiles/p")));
    fs::remove_all(home_.path("profiles"));
    const fs::path profile = profile_with({"zyq-kept"});
    std::ofstream(profile / "node_modules" / "zyq-kept" / "user-notes.txt") << "mine\n";
    settings_.backup_before_update = backup;

    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(profile, "zyq-kept"), events);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_TRUE(events.saw_phase("npm"));
    EXPECT_EQ(installed_version(profile, "zyq-kept"), "1.1.0");
    EXPECT_EQ(updates_test::file_content(profile / "node_modules" / "zyq-kept" / "user-notes.txt"), "mine\n");
    EXPECT_FALSE(named_taken(events));
    EXPECT_EQ(folders_in(profile / ".updater_backups").size(), backup ? 1u : 0u);
  }
}

// npm may leave another version of the plugin in its place than the one
// that landed (here the profile's overrides pin what another plugin needs,
// and npm puts the pinned version beside that plugin and removes the new
// one): the update is undone, and its reply says what npm left.
TEST_F(UpdateInNpmProfile, NpmLeavingAnotherVersionInPlaceUndoesTheUpdate) {
  publish("zyq-pinned", "1.0.0");
  publish("zyq-pinned", "1.1.0", {{"dependencies", {{"tiny-dep2", "^1.0.0"}}}});
  publish("zyq-host", "1.0.0", {{"dependencies", {{"zyq-pinned", "^1.0.0"}}}});
  home_.write("profiles/p/package.json",
              R"({"name": "profile", "version": "1.0.0", "private": true, "overrides": {"zyq-pinned": "1.0.0"}})");
  const fs::path profile = home_.path("profiles/p");
  settings_.plugin_directory = profile.string();
  auto ran = platform::run_child({.program = "npm",
                                  .lookup = platform::ProgramLookup::SearchPath,
                                  .arguments = {"install", "zyq-host@1.0.0", "--no-audit", "--no-fund",
                                                "--legacy-peer-deps", "--registry", registry_.url()},
                                  .working_dir = profile,
                                  .time_limit = std::chrono::seconds(120)});
  ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  const updates_test::Tree before = updates_test::tree_of(profile, ".updater_backups");

  WatchingEventSink events;
  auto updated = run_plugin_update(update_to_1_1_0(profile, "zyq-pinned"), events);
  ASSERT_FALSE(updated);
  EXPECT_EQ(format_updater_error(updated.error()),
            "其他错误: 新版本所需的依赖未能安装，更新已撤销: npm 安装后 zyq-pinned 的版本为 （无），而非 1.1.0");
  EXPECT_TRUE(events.saw_phase("rollback"));
  EXPECT_EQ(updates_test::tree_of(profile, ".updater_backups"), before);
}

// A plugin that other packages of the profile need: npm keeps its new
// version only where a range that needs it there takes it (the profile's
// own, which the update raises, or another package's), and otherwise
// replaces it at its next install. On either way the update is refused
// before anything changes, naming the package whose range refuses it; what
// npm keeps after a plain `npm install` is the expected column.
TEST_F(UpdateInNpmProfile, AVersionThatTheRangesNeedingItRefuseIsRefusedOnBothWays) {
  const Json needs_tiny_dep = {{"dependencies", {{"tiny-dep", "^1.0.0"}}}};
  const struct {
    std::string name;
    std::string plugin;
    std::map<std::string, std::string> dependents;  // each package that needs the plugin, and its range
    bool profile_names_it;
    bool npm_way;
    std::string reply;
  } cases[] = {
      {"only another plugin needs it, by a range that refuses it", "zyq-a1", {{"zyq-b1", "~1.0.0"}}, false, false,
       "其他错误: zyq-b1 要求 zyq-a1 的版本范围为 ~1.0.0，不接受新版本 1.1.0，npm 的下次安装不会保留它；更新未进行"},
      {"the same on the npm way", "zyq-a2", {{"zyq-b2", "~1.0.0"}}, false, true,
       "其他错误: zyq-b2 要求 zyq-a2 的版本范围为 ~1.0.0，不接受新版本 1.1.0，npm 的下次安装不会保留它；更新未进行"},
      {"another plugin's range takes it", "zyq-a3", {{"zyq-b3", "^1.0.0"}}, false, false, "1.1.0"},
      {"one range refuses it, another takes it", "zyq-a4", {{"zyq-b4", "~1.0.0"}, {"zyq-c4", "^1.0.0"}}, false, false,
       "1.1.0"},
      {"the profile names it", "zyq-a5", {{"zyq-b5", "~1.0.0"}}, true, false, "1.1.0"},
      {"the profile names it, on the npm way", "zyq-a6", {{"zyq-b6", "~1.0.0"}}, true, true, "1.1.0"},
  };
  std::vector<std::string> specs;
  for (const auto& c : cases) {
    publish(c.plugin, "1.0.0");
    for (const auto& [dependent, range] : c.dependents) {
      publish(dependent, "1.0.0", {{"dependencies", {{c.plugin, range}}}});
      specs.push_back(dependent + "@1.0.0");
    }
    if (c.profile_names_it) specs.push_back(c.plugin + "@1.0.0");
  }
  const fs::path profile = profile_installing(specs);
  for (const auto& c : cases) publish(c.plugin, "1.1.0", c.npm_way ? needs_tiny_dep : Json::object());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(installed_version(profile, c.plugin), "1.0.0");
    const updates_test::Tree before = updates_test::tree_of(profile, ".updater_backups");
    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(profile, c.plugin), events);
    EXPECT_EQ(updated ? *updated : format_updater_error(updated.error()), c.reply);
    if (updated) {
      EXPECT_EQ(events.saw_phase("npm"), c.npm_way);
      continue;
    }
    EXPECT_FALSE(events.saw_phase("npm"));
    EXPECT_EQ(updates_test::tree_of(profile, ".updater_backups"), before);
  }

  auto ran = platform::run_child({.program = "npm",
                                  .lookup = platform::ProgramLookup::SearchPath,
                                  .arguments = {"install", "--no-audit", "--no-fund", "--registry", registry_.url()},
                                  .working_dir = profile,
                                  .time_limit = std::chrono::seconds(120)});
  ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " after npm install");
    EXPECT_EQ(installed_version(profile, c.plugin), c.reply == "1.1.0" ? "1.1.0" : "1.0.0");
    for (const auto& [dependent, range] : c.dependents) EXPECT_EQ(require_failure(profile, dependent), "") << dependent;
  }
}

// Install scripts that report themselves: each runs "node log.js EVENT
// [WHAT]", which appends "NAME EVENT FOLDER" to the log, then builds the
// file WHAT in its folder, or fails when WHAT is "fail".
struct ScriptLog {
  fs::path file;

  // The package.json keys and files of a package `name` whose `events`
  // run so; `what` is given to each.
  std::pair<Json, std::map<std::string, std::string>> scripts(const std::string& name,
                                                              const std::vector<std::string>& events,
                                                              const std::string& what = "") const {
    Json scripts = Json::object();
    for (const std::string& event : events) scripts[event] = "node log.js " + event + (what.empty() ? "" : " " + what);
    const std::string log =
        "const fs = require('fs');\n"
        "fs.appendFileSync(" + Json(file.string()).dump() + ", " + Json(name).dump() +
        " + ' ' + process.argv[2] + ' ' + __dirname + '\\n');\n"
        "if (process.argv[3] === 'fail') process.exit(1);\n"
        "if (process.argv[3]) fs.writeFileSync(__dirname + '/' + process.argv[3], 'module.exports = 1;\\n');\n";
    return {{{"scripts", scripts}}, {{"log.js", log}}};
  }

  // The lines written so far, each folder relative to `root`, sorted (npm
  // runs the scripts of one event side by side); the log is emptied.
  std::vector<std::string> take(const fs::path& root) const {
    std::vector<std::string> lines;
    std::ifstream in(file);
    const fs::path real_root = fs::weakly_canonical(root);
    for (std::string line; std::getline(in, line);) {
      const std::size_t second = line.find(' ', line.find(' ') + 1);
      const fs::path folder = fs::weakly_canonical(line.substr(second + 1));
      lines.push_back(line.substr(0, second) + " " + folder.lexically_relative(real_root).generic_string());
    }
    std::error_code ec;
    fs::remove(file, ec);
    std::ranges::sort(lines);
    return lines;
  }
};

// `npm install` as the user runs it in `folder`.
std::string npm_install_failure(const fs::path& folder, const std::vector<std::string>& specs, const std::string& registry) {
  std::vector<std::string> arguments = {"install"};
  arguments.insert(arguments.end(), specs.begin(), specs.end());
  for (const std::string& option : {std::string("--no-audit"), std::string("--no-fund"), std::string("--registry"), registry}) {
    arguments.push_back(option);
  }
  auto ran = platform::run_child({.program = "npm",
                                  .lookup = platform::ProgramLookup::SearchPath,
                                  .arguments = arguments,
                                  .working_dir = folder,
                                  .time_limit = std::chrono::seconds(120)});
  if (!ran) return "npm did not start";
  return ran->status.succeeded() ? "" : ran->err + ran->out;
}

// The files of the new version (`released`) over a copy of `plugin` at
// `copy`: where the user's own `npm install` of it runs.
void copy_with_new_version(const fs::path& plugin, const fs::path& released, const fs::path& copy) {
  fs::create_directories(copy);
  fs::copy(plugin, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy(released, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A refused update of a plain plugin folder: the reply begins with `error`,
// and the folder, and what stands beside it, are as they were.
void expect_refused(const Result<std::string>& updated, const std::string& error, const fs::path& plugin,
                    const updates_test::Tree& before) {
  ASSERT_FALSE(updated);
  const std::string message = format_updater_error(updated.error());
  EXPECT_TRUE(message.starts_with(error)) << message;
  EXPECT_EQ(updates_test::tree_of(plugin), before);
  EXPECT_EQ(folders_in(plugin.parent_path()), (std::vector<std::string>{".updater_backups", plugin.filename().string()}));
}

// A plugin in a plain plugin folder with its own node_modules, updated to a
// version that adds a dependency: the install scripts that `npm install`
// of the new version in a copy of the folder runs are the ones that run,
// at the folder's own paths, and the plugin then loads. When one fails, the
// reply comes within npm's time limit, says which, and the folder is as it
// was.
TEST_F(UpdateInNpmProfile, APlainFolderUpdateRunsTheScriptsNpmInstallRuns) {
  const ScriptLog log{home_.path("scripts.log")};
  const auto [good_keys, good_files] = log.scripts("scripted-dep", {"preinstall", "postinstall"});
  publish("scripted-dep", "1.0.0", Json::object(), good_keys, good_files);
  const auto [failing_keys, failing_files] = log.scripts("failing-dep", {"postinstall"}, "fail");
  publish("failing-dep", "1.0.0", Json::object(), failing_keys, failing_files);
  struct Case {
    std::string plugin;
    std::string added;                // the dependency the new version adds
    std::vector<std::string> events;  // the plugin's own install scripts
    std::string what;                 // what they build, or "fail"
    std::string error;                // how the reply begins; empty for success
    bool installed = true;            // whether 1.0.0's user ran `npm install` in the folder
  };
  const std::vector<Case> cases = {
      {"zyq-grow", "failing-dep", {}, "", "其他错误: 新版本新增的依赖 failing-dep@^1.0.0 未能安装，更新已撤销: "},
      {"zyq-built", "scripted-dep", {"preinstall", "install", "postinstall"}, "built.js", ""},
      {"zyq-broken", "scripted-dep", {"install"}, "fail", "其他错误: 插件 zyq-broken 的安装脚本运行失败，更新已撤销: "},
      // 1.0.0 needed nothing, so the folder never had node_modules.
      {"zyq-unbuilt", "scripted-dep", {"install"}, "built.js", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const Json needs = {{"dependencies", {{"tiny-dep", "^1.0.0"}, {c.added, "^1.0.0"}}}};
    auto [keys, files] = log.scripts(c.plugin, c.events, c.what);
    if (c.what == "built.js") files["index.js"] = "require('./built.js');\nrequire('" + c.added + "');\n";
    const fs::path released = write_package("packages", c.plugin, "1.1.0", needs, keys, files);
    registry_.publish(released);
    const fs::path directory = home_.path("plain-" + c.plugin);
    const fs::path plugin = directory / c.plugin;
    fs::create_directories(plugin);
    Json old = {{"name", c.plugin}, {"version", "1.0.0"}};
    if (c.installed) old["dependencies"] = {{"tiny-dep", "^1.0.0"}};
    std::ofstream(plugin / "package.json") << old.dump();
    std::ofstream(plugin / "index.js") << "module.exports = 'old';\n";
    if (c.installed) ASSERT_EQ(npm_install_failure(plugin, {}, registry_.url()), "");
    const updates_test::Tree before = updates_test::tree_of(plugin);

    // The expected column: the user's own `npm install` of the new version
    // in a copy of the folder.
    const fs::path copy = home_.path("by-hand-" + c.plugin) / c.plugin;
    copy_with_new_version(plugin, released, copy);
    log.take(copy);
    const bool npm_failed = !npm_install_failure(copy, {}, registry_.url()).empty();
    const std::vector<std::string> npm_ran = log.take(copy);
    EXPECT_EQ(npm_failed, !c.error.empty());

    settings_.plugin_directory = directory.string();
    UpdateRun run = update_to_1_1_0(directory, c.plugin);
    run.npm.time_limit = std::chrono::seconds(60);
    WatchingEventSink events;
    const auto started = std::chrono::steady_clock::now();
    auto updated = run_plugin_update(run, events);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
    EXPECT_EQ(log.take(plugin), npm_ran);
    if (!c.error.empty()) {
      expect_refused(updated, c.error, plugin, before);
      continue;
    }
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(json_file(plugin / "package.json")["version"], "1.1.0");
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(folders_in(directory), (std::vector<std::string>{".updater_backups", c.plugin}));
  }
}

// A plugin in a plain plugin folder (its own package.json, the node_modules
// its user's `npm install` made there, and a file of the user's) gets what
// the user's own `npm install` of the new version in a copy of the folder
// gets: every package where npm put it, however the new version names it
// (an alias, a tarball address, a peer, an optional dependency), also where
// the folder never had node_modules. Where npm fails, or places a package
// that names another, the folder stays as it was and the reply names the
// package.
TEST_F(UpdateInNpmProfile, APlainFolderGetsWhatNpmInstallOfItsNewVersionMakes) {
  for (const char* name : {"peer-dep", "opt-dep", "tarred-dep"}) publish(name, "1.0.0");
  registry_.publish_archive(
      "sly-dep", "1.0.0",
      test::tgz_bytes({test::file_entry("package/package.json", R"({"name":"tiny-dep","version":"1.0.0"})")}));
  struct Case {
    std::string plugin;
    Json old_needs;   // what 1.0.0's package.json names
    Json new_groups;  // what 1.1.0's names, by group
    bool installed;   // whether its user ran `npm install` in the folder
    std::string error;  // how the reply begins where we refuse; empty: as npm decides
  };
  const Json tiny_dep = {{"tiny-dep", "^1.0.0"}};
  const auto with_tiny_dep = [&](const std::string& group, const Json& more) {
    Json groups = {{"dependencies", tiny_dep}};
    groups[group].update(more);
    return groups;
  };
  const std::vector<Case> cases = {
      {"zyq-alias", tiny_dep, with_tiny_dep("dependencies", {{"alias-dep", "npm:tiny-dep2@^1.0.0"}}), true, ""},
      {"zyq-tarball", tiny_dep,
       with_tiny_dep("dependencies", {{"tarred-dep", registry_.url() + "/tarred-dep/-/tarred-dep-1.0.0.tgz"}}), true, ""},
      {"zyq-peer", tiny_dep, with_tiny_dep("peerDependencies", {{"peer-dep", "^1.0.0"}}), true, ""},
      {"zyq-optional", tiny_dep, with_tiny_dep("optionalDependencies", {{"opt-dep", "^1.0.0"}}), true, ""},
      {"zyq-fresh", Json::object(), {{"dependencies", {{"tiny-dep2", "^1.0.0"}}}}, false, ""},
      // tiny-dep2 is on the registry, absent-dep on none.
      {"zyq-absent", tiny_dep, with_tiny_dep("dependencies", {{"tiny-dep2", "^1.0.0"}, {"absent-dep", "^1.0.0"}}), true,
       "其他错误: 新版本新增的依赖 absent-dep@^1.0.0 未能安装，更新已撤销: "},
      // What npm fetched names another package.
      {"zyq-sly", tiny_dep, with_tiny_dep("dependencies", {{"sly-dep", "^1.0.0"}}), true,
       "其他错误: 新版本新增的依赖 sly-dep@^1.0.0 未能安装，更新已撤销: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const fs::path released = write_package("packages", c.plugin, "1.1.0", c.new_groups, Json::object(), {});
    registry_.publish(released);
    const fs::path directory = home_.path("plugins-" + c.plugin);
    const fs::path plugin = directory / c.plugin;
    fs::create_directories(plugin);
    std::ofstream(plugin / "package.json") << Json{{"name", c.plugin}, {"version", "1.0.0"}, {"dependencies", c.old_needs}}.dump();
    if (c.installed) ASSERT_EQ(npm_install_failure(plugin, {}, registry_.url()), "");
    std::ofstream(plugin / "user-notes.txt") << "mine\n";
    const updates_test::Tree before = updates_test::tree_of(plugin);

    // The expected column: the user's own `npm install` of the new version
    // in a copy of the folder.
    const fs::path copy = home_.path("by-hand-" + c.plugin) / c.plugin;
    copy_with_new_version(plugin, released, copy);
    const std::string npm_failure = npm_install_failure(copy, {}, registry_.url());

    settings_.plugin_directory = directory.string();
    UpdateRun run = update_to_1_1_0(directory, c.plugin);
    WatchingEventSink events;
    auto updated = run_plugin_update(run, events);
    if (!c.error.empty() || !npm_failure.empty()) {
      expect_refused(updated, c.error, plugin, before);
      continue;
    }
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(json_file(plugin / "package.json")["version"], "1.1.0");
    EXPECT_EQ(installed_packages(plugin), installed_packages(copy));
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(updates_test::file_content(plugin / "user-notes.txt"), "mine\n");
    EXPECT_EQ(folders_in(directory), (std::vector<std::string>{".updater_backups", c.plugin}));
  }
}

// A plain folder's new version that carries a package in its archive
// (bundled), whose install script builds the file it loads: the archive's
// copy stays as the archive has it and its script runs there once, whether
// the registry has another package of that name (which npm never fetches)
// or none.
TEST_F(UpdateInNpmProfile, APlainFoldersBundledPackageStaysAsTheArchiveHasIt) {
  const ScriptLog log{home_.path("scripts.log")};
  struct Case {
    std::string plugin;
    std::string bundled;
    bool on_registry;
  };
  const std::vector<Case> cases = {{"zyq-bundling-known", "known-bdep", true},
                                   {"zyq-bundling-unknown", "unknown-bdep", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    if (c.on_registry) {
      const auto [keys, files] = log.scripts(c.bundled, {"install"}, "registry.js");
      auto registry_files = files;
      registry_files["index.js"] = "module.exports = 'registry';\n";
      publish(c.bundled, "1.0.0", Json::object(), keys, registry_files);
    }
    auto [bundled_keys, bundled_files] = log.scripts(c.bundled, {"install"}, "built.js");
    Json bundled = {{"name", c.bundled}, {"version", "1.0.0"}, {"main", "index.js"}};
    bundled.update(bundled_keys);
    const std::string at = "node_modules/" + c.bundled + "/";
    std::map<std::string, std::string> files = {
        {at + "package.json", bundled.dump()},
        {at + "index.js", "require('./built.js');\nmodule.exports = 'archive';\n"}};
    for (const auto& [file, content] : bundled_files) files[at + file] = content;
    const fs::path released =
        write_package("packages", c.plugin, "1.1.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}, {c.bundled, "1.0.0"}}}},
                      {{"bundleDependencies", {c.bundled}}}, files);
    registry_.publish(released);

    const fs::path directory = home_.path("plain-" + c.plugin);
    const fs::path plugin = directory / c.plugin;
    fs::create_directories(plugin);
    std::ofstream(plugin / "package.json")
        << Json{{"name", c.plugin}, {"version", "1.0.0"}, {"dependencies", {{"tiny-dep", "^1.0.0"}}}}.dump();
    ASSERT_EQ(npm_install_failure(plugin, {}, registry_.url()), "");
    log.take(plugin);

    settings_.plugin_directory = directory.string();
    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(directory, c.plugin), events);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(log.take(plugin), (std::vector<std::string>{c.bundled + " install node_modules/" + c.bundled}));
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(updates_test::file_content(plugin / at / "index.js"), "require('./built.js');\nmodule.exports = 'archive';\n");
    for (const std::string& request : registry_.requests()) {
      EXPECT_EQ(request.find("/" + c.bundled + "/-/"), std::string::npos) << request;
    }
  }
}

// A plugin folder that is a link to a folder elsewhere is updated behind the
// link: the link stays and leads to the new version, with its install
// script run there once, and nothing is left beside the link or its target.
TEST_F(UpdateInNpmProfile, ALinkedPluginFolderIsUpdatedBehindTheLink) {
  const ScriptLog log{home_.path("scripts.log")};
  struct Case {
    std::string plugin;
    bool installed;  // with node_modules, a new dependency and an install script; else a plain swap
  };
  for (const Case& c : {Case{"zyq-linked-npm", true}, Case{"zyq-linked-swap", false}}) {
    SCOPED_TRACE(c.plugin);
    auto [keys, files] = log.scripts(c.plugin, c.installed ? std::vector<std::string>{"postinstall"}
                                                            : std::vector<std::string>{},
                                     c.installed ? "built.js" : "");
    if (c.installed) files["index.js"] = "require('./built.js');\nrequire('tiny-dep2');\n";
    const Json needs = c.installed ? Json{{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}} : Json::object();
    registry_.publish(write_package("packages", c.plugin, "1.1.0", needs, keys, files));

    const fs::path real = home_.path("elsewhere-" + c.plugin) / c.plugin;
    fs::create_directories(real);
    Json old = {{"name", c.plugin}, {"version", "1.0.0"}};
    if (c.installed) old["dependencies"] = {{"tiny-dep", "^1.0.0"}};
    std::ofstream(real / "package.json") << old.dump();
    std::ofstream(real / "index.js") << "module.exports = 'old';\n";
    if (c.installed) ASSERT_EQ(npm_install_failure(real, {}, registry_.url()), "");
    const fs::path directory = home_.path("linked-" + c.plugin);
    fs::create_directories(directory);
    fs::create_directory_symlink(real, directory / c.plugin);

    settings_.plugin_directory = directory.string();
    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(directory, c.plugin), events);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_TRUE(fs::is_symlink(directory / c.plugin));
    EXPECT_EQ(fs::read_symlink(directory / c.plugin), real);
    EXPECT_EQ(json_file(real / "package.json")["version"], "1.1.0");
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(log.take(real), c.installed ? std::vector<std::string>{c.plugin + " postinstall ."}
                                          : std::vector<std::string>{});
    EXPECT_EQ(names_of(real.parent_path()), std::vector<std::string>{c.plugin});
  }
}

// The plugin `name` at 1.0.0, needing tiny-dep, in the plain plugin folder
// `directory`, where the user's own `npm install` put its dependencies.
fs::path old_plain_plugin(const fs::path& directory, const std::string& name, const std::string& registry) {
  const fs::path plugin = directory / name;
  fs::create_directories(plugin);
  std::ofstream(plugin / "package.json")
      << Json{{"name", name}, {"version", "1.0.0"}, {"dependencies", {{"tiny-dep", "^1.0.0"}}}}.dump();
  std::ofstream(plugin / "index.js") << "module.exports = 'old';\n";
  EXPECT_EQ(npm_install_failure(plugin, {}, registry), "");
  return plugin;
}

// The new version's own install script removes the old folder the update
// keeps beside the plugin, as another program might while the update runs.
// The plugin folder is never removed for it: where the script succeeds the
// update stands, where it fails the reply says the old version could not
// come back (never that the next start will bring it), and the new version
// stays in place.
TEST_F(UpdateInNpmProfile, APlainFolderUpdateWhoseKeptFolderGoesNeverRemovesThePlugin) {
  struct Case {
    std::string plugin;
    std::string exit_code;  // of its install script
    std::string error;      // how the reply begins; empty for success
  };
  const std::vector<Case> cases = {
      {"zyq-gone", "0", ""},
      {"zyq-gone-failing", "1",
       "其他错误: 插件 zyq-gone-failing 的安装脚本运行失败，旧版本未能恢复: 其他错误: 留存的旧版本 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const std::string script = "node -e \"require('fs').rmSync('../." + c.plugin +
                               ".update-old', {recursive: true, force: true}); process.exit(" + c.exit_code + ")\"";
    const Json needs = {{"dependencies", {{"tiny-dep", "^1.0.0"}}}};
    registry_.publish(write_package("packages", c.plugin, "1.1.0", needs, {{"scripts", {{"install", script}}}}, {}));
    const fs::path directory = home_.path("plain-" + c.plugin);
    const fs::path plugin = old_plain_plugin(directory, c.plugin, registry_.url());
    if (HasFailure()) return;

    settings_.plugin_directory = directory.string();
    UpdateRun run = update_to_1_1_0(directory, c.plugin);
    WatchingEventSink events;
    auto updated = run_plugin_update(run, events);
    EXPECT_EQ(json_file(plugin / "package.json")["version"], "1.1.0");
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(names_of(directory), (std::vector<std::string>{".updater_backups", c.plugin}));
    if (c.error.empty()) {
      EXPECT_TRUE(updated) << format_updater_error(updated.error());
      continue;
    }
    ASSERT_FALSE(updated);
    const std::string message = format_updater_error(updated.error());
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    EXPECT_EQ(message.find("下次启动时将恢复旧版本"), std::string::npos) << message;
  }
}

// An earlier update of a plain plugin folder was stopped (the program
// killed) while the new version's scripts ran, and no start has settled it:
// its old folder and record wait beside the tree it placed. The next update
// of that plugin in the running program first settles them as the start
// would: the old folder comes back, and the tree the stopped update placed
// goes, or, where the plugin saved data in it since, is kept aside and
// told as the start tells it. Then the update runs from the old version.
TEST_F(UpdateInNpmProfile, AnUpdateFirstSettlesWhatAStoppedUpdateOfTheFolderLeft) {
  const ScriptLog log{home_.path("scripts.log")};
  struct Case {
    std::string plugin;
    bool data_saved;  // in the tree the stopped update placed
  };
  for (const Case& c : {Case{"zyq-stopped", false}, Case{"zyq-stopped-saved", true}}) {
    SCOPED_TRACE(c.plugin);
    auto [keys, files] = log.scripts(c.plugin, {"postinstall"}, "built.js");
    files["index.js"] = "require('./built.js');\nrequire('tiny-dep2');\n";
    registry_.publish(write_package("packages", c.plugin, "1.1.0",
                                    {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}}, keys, files));
    const fs::path directory = home_.path("plain-" + c.plugin);
    const fs::path plugin = old_plain_plugin(directory, c.plugin, registry_.url());
    if (HasFailure()) return;
    settings_.plugin_directory = directory.string();
    const UpdateRun run = update_to_1_1_0(directory, c.plugin);

    // The stopped update's own swap: the old folder kept beside the tree
    // it placed, with its record.
    {
      auto staged = folder_tools::StagedReplace::begin(plugin);
      ASSERT_TRUE(staged);
      std::ofstream(staged->tree() / "package.json") << Json{{"name", c.plugin}, {"version", "1.1.0"}}.dump();
      ASSERT_TRUE(settling::swap_keeping_old(*staged));
    }
    ASSERT_TRUE(fs::exists(directory / ("." + c.plugin + ".update-old.json")));
    if (c.data_saved) std::ofstream(plugin / "saved.json") << R"({"saved":true})";

    WatchingEventSink events;
    auto updated = run_plugin_update(run, events);

    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(json_file(plugin / "package.json")["version"], "1.1.0");
    EXPECT_EQ(require_failure(directory, "./" + c.plugin), "");
    EXPECT_EQ(log.take(directory), std::vector<std::string>{c.plugin + " postinstall " + c.plugin});
    EXPECT_FALSE(fs::exists(plugin / "saved.json"));
    EXPECT_FALSE(fs::exists(directory / ("." + c.plugin + ".update-old.json")));
    std::vector<std::string> beside = folders_in(directory);
    std::vector<settling::KeptUndoCopy> told;
    for (const auto& event : events.recorded.events()) {
      if (event.name != settling::kKeptAsideEvent) continue;
      const auto kept = settling::kept_aside_in_event(event.payload);
      told.insert(told.end(), kept.begin(), kept.end());
    }
    if (!c.data_saved) {
      EXPECT_EQ(beside, (std::vector<std::string>{".updater_backups", c.plugin}));
      EXPECT_TRUE(told.empty());
      continue;
    }
    std::erase_if(beside, [&](const std::string& name) { return name == ".updater_backups" || name == c.plugin; });
    ASSERT_EQ(beside.size(), 1u) << testing::PrintToString(beside);
    EXPECT_TRUE(beside[0].starts_with("." + c.plugin + ".update-kept-")) << beside[0];
    const fs::path aside = directory / beside[0];
    EXPECT_EQ(updates_test::file_content(aside / "saved.json"), R"({"saved":true})");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].profile, plugin.string());
    EXPECT_EQ(told[0].copy, aside.string());
    EXPECT_EQ(told[0].kind, settling::kKeptUpdateFolder);
  }
}

// A new version that carries a dependency in its archive whose install
// script builds the file it loads, in a profile: on the swap (nothing new
// to install) and on npm's way (a new dependency too), the scripts that
// `npm install` of that version into an empty profile runs are the ones
// that run, at the same places, and the plugin loads.
TEST_F(UpdateInNpmProfile, ABundledDependencysScriptRunsOnEveryWay) {
  const ScriptLog log{home_.path("scripts.log")};
  struct Case {
    std::string plugin;
    Json new_needs;
  };
  const std::vector<Case> cases = {
      {"zyq-bundle-swap", Json::object()},
      {"zyq-bundle-npm", {{"tiny-dep2", "^1.0.0"}}},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    publish(c.plugin, "1.0.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}}}});
    names.push_back(c.plugin);
  }
  const fs::path profile = profile_with(names);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    Json needs = {{"tiny-dep", "^1.0.0"}, {"bdep", "1.0.0"}};
    needs.update(c.new_needs);
    auto [bundled_keys, bundled_files] = log.scripts("bdep", {"install"}, "built.js");
    Json bundled = {{"name", "bdep"}, {"version", "1.0.0"}, {"main", "index.js"}};
    bundled.update(bundled_keys);
    std::map<std::string, std::string> files = {{"node_modules/bdep/package.json", bundled.dump()},
                                                {"node_modules/bdep/index.js", "require('./built.js');\n"}};
    for (const auto& [file, content] : bundled_files) files["node_modules/bdep/" + file] = content;
    publish(c.plugin, "1.1.0", {{"dependencies", needs}}, {{"bundleDependencies", {"bdep"}}}, files);

    const fs::path by_hand = home_.path("by-hand-" + c.plugin);
    fs::create_directories(by_hand);
    std::ofstream(by_hand / "package.json") << R"({"name": "by-hand", "version": "1.0.0", "private": true})";
    log.take(by_hand);
    ASSERT_EQ(npm_install_failure(by_hand, {c.plugin + "@1.1.0"}, registry_.url()), "");
    const std::vector<std::string> npm_ran = log.take(by_hand);
    ASSERT_FALSE(npm_ran.empty());

    WatchingEventSink events;
    auto updated = run_plugin_update(update_to_1_1_0(profile, c.plugin), events);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    EXPECT_EQ(log.take(profile), npm_ran);
    EXPECT_EQ(require_failure(profile, c.plugin), "");
  }
}

}  // namespace
}  // namespace zyq::updates
