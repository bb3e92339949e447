// A plugin folder copied into an npm profile by hand, holding the user's own
// file, through each command that changes the profile, with real npm against
// a real registry (verdaccio): where npm's run removes it, the backup list
// shows it with its file and the reply and the page's event name it; the
// removal of another plugin, which runs no npm, leaves it listed as it is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "app/command_fixture.h"
#include "platform/child_process.h"
#include "support/fake_http_server.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kUserData = R"({"notes": ["mine"]})";

class NpmTakenPluginCommands : public testing::Test {
 public:
  static void SetUpTestSuite() {
    scratch_ = new test::TempHome();
    registry_ = new test::LocalNpmRegistry(scratch_->root() / "registry");
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : registry_->npm_client_settings()) {
      env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    publish("tiny-dep", "1.0.0", {});
    publish("zyq-notes", "1.0.0", {});
    // The new version needs a package the profile lacks, so npm runs.
    publish("zyq-notes", "1.1.0", {{"tiny-dep", "^1.0.0"}});
    publish("zyq-other", "1.0.0", {});
    const fs::path profile = scratch_->path("profile-before");
    scratch_->write("profile-before/package.json", R"({"name": "profile", "version": "1.0.0", "private": true})");
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"install", "zyq-notes@1.0.0", "--no-audit", "--no-fund",
                                                  "--registry", registry_->url()},
                                    .working_dir = profile,
                                    .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  }
  static void TearDownTestSuite() {
    delete registry_;
    delete scratch_;
  }

  static void publish(const std::string& name, const std::string& version, const Json& dependencies) {
    const fs::path folder = scratch_->root() / "packages" / (name + "@" + version);
    fs::create_directories(folder);
    Json package = {{"name", name}, {"version", version}, {"keywords", {"zyq-plugin"}}};
    if (!dependencies.empty()) package["dependencies"] = dependencies;
    std::ofstream(folder / "package.json") << package.dump();
    registry_->publish(folder);
  }

  NpmTakenPluginCommands() {
    for (const auto& [name, value] : registry_->npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    fixture_.state->config.with([&](AppConfig& config) {
      config.plugin_directory = profile().string();
      config.install_registry = registry_->url();
    });
    net::Endpoints& endpoints = fixture_.catalog.setup.endpoints;
    // The maker's API answers 404 to all but the bundle: the compatibility
    // check is skipped.
    endpoints.api_base = api_.base_url();
    endpoints.npm_registries = {registry_->url()};
    endpoints.tarball_http = net::LoopbackHttp::Allowed;
    api_.route("GET", "/api/bundle",
               test::FakeReply{200,
                               {{"Content-Type", "application/json"}},
                               Json{{"id", "notes"}, {"name", "Notes"}, {"plugins", {{{"pluginRef", "zyq-other"}}}}}.dump()});
  }

  fs::path profile() const { return fixture_.home.path("profile"); }
  void scan() { ASSERT_TRUE(fixture_.call("scan_plugins", {{"directory", profile().string()}})); }

  // The profile as npm installed it, with zyq-manual copied in by hand.
  void copy_profile_in() {
    fs::create_directories(profile().parent_path());
    fs::copy(scratch_->path("profile-before"), profile(), fs::copy_options::recursive);
    fixture_.home.write("profile/node_modules/zyq-manual/package.json", R"({"name": "zyq-manual", "version": "1.0.0"})");
    fixture_.home.write("profile/node_modules/zyq-manual/my-data.json", kUserData);
  }

  std::vector<std::string> listed_ids() const {
    std::vector<std::string> ids;
    for (const PluginInfo& plugin : fixture_.state->plugins.copy()) ids.push_back(plugin.manifest.id);
    return ids;
  }

  // The backups the list shows for zyq-manual.
  std::vector<Json> manual_backups() {
    const auto reply = fixture_.call("list_backups");
    EXPECT_TRUE(reply);
    std::vector<Json> found;
    if (!reply) return found;
    for (const Json& entry : Json::parse(*reply)) {
      if (entry["name"].get<std::string>().starts_with("zyq-manual_")) found.push_back(entry);
    }
    return found;
  }

  // The payloads of "npm_taken_plugins" after the first `skipped` events.
  std::vector<std::string> taken_events(std::size_t skipped) const {
    std::vector<std::string> payloads;
    const auto events = fixture_.events.events();
    for (std::size_t i = skipped; i < events.size(); ++i) {
      if (events[i].name == "npm_taken_plugins") payloads.push_back(events[i].payload);
    }
    return payloads;
  }

  static test::TempHome* scratch_;
  static test::LocalNpmRegistry* registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  test::CommandFixture fixture_;
  test::FakeHttpServer api_;
};

test::TempHome* NpmTakenPluginCommands::scratch_ = nullptr;
test::LocalNpmRegistry* NpmTakenPluginCommands::registry_ = nullptr;

struct Row {
  std::string name;
  // Runs the command; gives its reply.
  std::function<CommandReply(NpmTakenPluginCommands&, test::CommandFixture&)> run;
  // The part of the reply that names what npm took.
  std::function<std::string(const CommandReply&)> reply_text;
  // That text, given the profile and the backup's path; none when the
  // command runs no npm, and the plugin stays as it is.
  std::function<std::optional<std::string>(const std::string& profile, const std::string& backup)> expected_text;
};

std::string text_of(const CommandReply& reply) {
  const Json value = Json::parse(*reply);
  return value.is_string() ? value.get<std::string>() : *reply;
}

TEST_F(NpmTakenPluginCommands, EachNpmRunKeepsTheHandCopiedPluginAndNamesIt) {
  const std::string named = "；npm 移除了插件 zyq-manual（原文件夹已备份到 ";
  const std::vector<Row> rows = {
      {"install_plugin",
       [](NpmTakenPluginCommands& t, test::CommandFixture& f) {
         return f.call("install_plugin", {{"npmName", "zyq-other"}, {"targetDir", t.profile().string()}});
       },
       text_of,
       [&](const std::string& profile, const std::string& backup) {
         return "已安装 zyq-other 到 " + profile + named + backup + "）";
       }},
      // The reply stays the new version; the event names the plugin.
      {"update_plugin",
       [](NpmTakenPluginCommands& t, test::CommandFixture& f) {
         t.scan();
         f.state->plugins.with([&](std::vector<PluginInfo>& plugins) {
           for (PluginInfo& plugin : plugins) {
             if (plugin.manifest.id != "zyq-notes") continue;
             plugin.latest_version = "1.1.0";
             plugin.download_url = registry_->url() + "/zyq-notes/-/zyq-notes-1.1.0.tgz";
           }
         });
         return f.call("update_plugin", {{"pluginId", "zyq-notes"}, {"force", true}});
       },
       text_of, [](const std::string&, const std::string&) { return std::optional<std::string>("1.1.0"); }},
      {"install_bundle",
       [](NpmTakenPluginCommands&, test::CommandFixture& f) { return f.call("install_bundle", {{"id", "notes"}}); },
       [](const CommandReply& reply) { return Json::parse(*reply)["message"].get<std::string>(); },
       [&](const std::string&, const std::string& backup) {
         return "组合包「Notes」安装完成（1 个插件）" + named + backup + "）";
       }},
      // The removal edits npm's files but runs no npm.
      {"uninstall_plugin",
       [](NpmTakenPluginCommands& t, test::CommandFixture& f) {
         t.scan();
         return f.call("uninstall_plugin", {{"pluginId", "zyq-notes"}});
       },
       text_of, [](const std::string&, const std::string&) { return std::nullopt; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same profile, once the last row's undo copy,
    // which goes after its reply, is gone.
    if (fs::exists(profile())) EXPECT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    copy_profile_in();
    const std::size_t events_before = fixture_.events.events().size();

    const CommandReply reply = row.run(*this, fixture_);
    ASSERT_TRUE(reply) << reply.error();
    const auto backups = manual_backups();
    const auto expected = row.expected_text(profile().string(), backups.empty() ? "" : backups[0]["path"]);
    if (!expected) {
      EXPECT_EQ(reply, CommandReply("null"));
      EXPECT_TRUE(backups.empty());
      EXPECT_EQ(test::read_file(profile() / "node_modules/zyq-manual/my-data.json"), kUserData);
      EXPECT_EQ(listed_ids(), std::vector<std::string>{"zyq-manual"});
      EXPECT_TRUE(taken_events(events_before).empty());
      continue;
    }
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = backups[0]["path"];
    EXPECT_EQ(test::read_file(fs::path(backup) / "my-data.json"), kUserData);
    EXPECT_FALSE(fs::exists(profile() / "node_modules/zyq-manual"));
    EXPECT_EQ(row.reply_text(reply), *expected);
    const nlohmann::ordered_json taken = {{"plugins", {{{"id", "zyq-manual"}, {"change", "removed"}, {"backup", backup}}}}};
    EXPECT_EQ(taken_events(events_before), std::vector<std::string>{taken.dump()});
    fs::remove_all(backup);
  }
}

}  // namespace
}  // namespace zyq::app
