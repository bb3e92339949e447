// Which plugin folders of a profile an npm install of ours would take away,
// judged before npm runs and then checked against what real npm (against a
// real registry, verdaccio) does: every plugin kept is one npm removed or
// replaced, with every file in its backup, and every other listed plugin
// stays as it was. npm itself is asked only when its files do not already
// say that a plugin stays.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "inventory/plugin_scan.h"
#include "npm/locate_npm.h"
#include "platform/child_process.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/npm_install.h"
#include "updates/npm_taken_plugins.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class NpmTakenPlugins : public testing::Test {
 protected:
  NpmTakenPlugins() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    publish("zyq-notes", {});
    publish("zyq-b", {});
    publish("zyq-a", {{"zyq-b", "^1.0.0"}});
    publish("zyq-other", {});
    publish("zyq-manual", {});
    publish("zyq-needs-manual", {{"zyq-manual", "^1.0.0"}});
    spy_on_npm();
  }

  void publish(const std::string& name, const Json& dependencies) {
    const fs::path folder = home_.root() / "packages" / name;
    fs::create_directories(folder);
    Json package = {{"name", name}, {"version", "1.0.0"}, {"keywords", {"zyq-plugin"}}};
    if (!dependencies.empty()) package["dependencies"] = dependencies;
    std::ofstream(folder / "package.json") << package.dump();
    registry_.publish(folder);
  }

  // The program's npm is the real one, started through a script that first
  // notes its arguments.
  void spy_on_npm() {
    const auto real = npm::npm_command();
    ASSERT_TRUE(real && real->size() == 2) << "npm not found";
    home_.write("npm-spy/node_modules/npm/bin/npm-cli.js",
                "require('fs').appendFileSync(" + Json(spy_log().string()).dump() +
                    ", process.argv.slice(2).join(' ') + '\\n');\nrequire(" + Json(real->back()).dump() + ");\n");
    env_.push_back(std::make_unique<test::ScopedEnv>(
        "PATH", home_.path("npm-spy").string() + ":" + std::getenv("PATH")));
  }

  fs::path spy_log() const { return home_.root() / "npm-runs.log"; }

  bool npm_was_asked() const {
    std::ifstream log(spy_log());
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("query ")) return true;
    }
    return false;
  }

  // A profile holding zyq-notes and zyq-a (which brings zyq-b), as npm
  // installed them.
  fs::path installed_profile(const std::string& name) {
    const fs::path profile = home_.path("profiles/" + name);
    home_.write("profiles/" + name + "/package.json", R"({"name": "profile", "version": "1.0.0", "private": true})");
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"install", "zyq-notes@1.0.0", "zyq-a@1.0.0", "--no-audit", "--no-fund",
                                                  "--registry", registry_.url()},
                                    .working_dir = profile,
                                    .time_limit = std::chrono::seconds(120)});
    EXPECT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
    fs::remove(spy_log());
    return profile;
  }

  static void edit_json(const fs::path& file, const std::function<void(Json&)>& edit) {
    Json value = Json::parse(std::ifstream(file));
    edit(value);
    std::ofstream(file) << value.dump(2);
  }

  static std::string version_of(const fs::path& folder) {
    const fs::path file = folder / "package.json";
    return fs::exists(file) ? Json::parse(std::ifstream(file)).value("version", "") : "";
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

void copy_in_by_hand(const fs::path& profile) {
  const fs::path folder = profile / "node_modules/zyq-manual";
  fs::create_directories(folder);
  std::ofstream(folder / "package.json") << R"({"name": "zyq-manual", "version": "1.0.0"})";
  std::ofstream(folder / "my-data.json") << R"({"notes": ["mine"]})";
}

TEST_F(NpmTakenPlugins, WhatIsKeptIsWhatNpmTakes) {
  struct Row {
    std::string name;
    std::function<void(const fs::path& profile)> prepare;
    // The plugins kept, by id.
    std::set<std::string> kept;
    // What npm's install then did to each plugin it changed.
    std::map<std::string, std::string> changed;
    bool npm_asked;
    std::string installing = "zyq-other";
  };
  const auto name_zyq_b = [](const fs::path& profile) {
    edit_json(profile / "package.json", [](Json& p) { p["dependencies"]["zyq-b"] = "^1.0.0"; });
  };
  const std::vector<Row> rows = {
      {"every plugin named by the profile as it is", name_zyq_b, {}, {}, false},
      {"a plugin that only another plugin needs", [](const fs::path&) {}, {}, {}, true},
      {"a plugin copied in by hand",
       [&](const fs::path& profile) {
         name_zyq_b(profile);
         copy_in_by_hand(profile);
       },
       {"zyq-manual"}, {{"zyq-manual", "removed"}}, true},
      {"a plugin copied in by hand that the new package needs",
       [&](const fs::path& profile) {
         name_zyq_b(profile);
         copy_in_by_hand(profile);
       },
       {"zyq-manual"}, {{"zyq-manual", "replaced"}}, true, "zyq-needs-manual"},
      {"a version changed by hand that the profile's range still takes",
       [&](const fs::path& profile) {
         name_zyq_b(profile);
         edit_json(profile / "node_modules/zyq-notes/package.json", [](Json& p) { p["version"] = "1.0.5"; });
       },
       {}, {}, true},
      // npm marks it invalid, so it is kept, though an install of another
      // package leaves it.
      {"a version changed by hand that the profile's range refuses",
       [&](const fs::path& profile) {
         name_zyq_b(profile);
         edit_json(profile / "node_modules/zyq-notes/package.json", [](Json& p) { p["version"] = "2.0.0"; });
       },
       {"zyq-notes"}, {}, true},
      {"a plugin the profile no longer names",
       [&](const fs::path& profile) {
         name_zyq_b(profile);
         edit_json(profile / "package.json", [](Json& p) { p["dependencies"].erase("zyq-notes"); });
       },
       {"zyq-notes"}, {{"zyq-notes", "removed"}}, true},
      {"a plugin copied in by hand where npm kept no package-lock.json",
       [](const fs::path& profile) {
         fs::remove(profile / "package-lock.json");
         copy_in_by_hand(profile);
       },
       {"zyq-manual"}, {{"zyq-manual", "removed"}}, true},
  };

  int count = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path profile = installed_profile(std::to_string(++count));
    row.prepare(profile);
    const auto listed = inventory::scan_product_plugins(profile.string());
    ASSERT_TRUE(listed);
    std::map<std::string, updates_test::Tree> before;
    for (const PluginInfo& plugin : *listed) before[plugin.manifest.id] = updates_test::tree_of(plugin.install_path);
    const fs::path root = profile / ".updater_backups";

    const auto kept = keep_plugins_npm_would_take(profile, root, std::array{row.installing}, std::chrono::seconds(120));
    ASSERT_TRUE(kept) << format_updater_error(kept.error());
    EXPECT_EQ(npm_was_asked(), row.npm_asked);
    std::map<std::string, updates_test::Tree> backups;
    for (const TakenPlugin& plugin : *kept) {
      EXPECT_EQ(plugin.backup.parent_path(), root);
      EXPECT_TRUE(plugin.backup.filename().string().starts_with(plugin.id + "_")) << plugin.backup;
      backups[plugin.id] = updates_test::tree_of(plugin.backup);
    }

    std::set<std::string> kept_ids;
    for (const TakenPlugin& plugin : *kept) kept_ids.insert(plugin.id);
    EXPECT_EQ(kept_ids, row.kept);

    const auto installed = install_npm_package(row.installing, profile, registry_.url(), std::nullopt,
                                               {.public_registry = registry_.url()});
    ASSERT_TRUE(installed) << installed.error();

    std::vector<TakenPluginReport> expected;
    for (const TakenPlugin& plugin : *kept) {
      EXPECT_EQ(backups[plugin.id], before[plugin.id]) << "the backup holds every file of " << plugin.id;
      if (row.changed.contains(plugin.id)) {
        expected.push_back({plugin.id, row.changed.at(plugin.id), plugin.backup.string()});
      }
    }
    EXPECT_EQ(what_npm_took(*kept), expected);
    // npm left every other listed plugin as it was.
    for (const PluginInfo& plugin : *listed) {
      if (row.changed.contains(plugin.manifest.id)) continue;
      EXPECT_EQ(updates_test::tree_of(plugin.install_path), before[plugin.manifest.id]) << plugin.manifest.id;
    }
  }
}

// The reply of a run names each plugin npm took, and the page hears of it;
// a run that took nothing says nothing more.
TEST(NpmTakenPluginsReport, TheReplyAndTheEventNameWhatNpmTookAndWhere) {
  const std::vector<TakenPluginReport> taken = {{"zyq-manual", "removed", "/p/.updater_backups/zyq-manual_1"},
                                                {"zyq-notes", "replaced", "/p/.updater_backups/zyq-notes_1"}};
  EXPECT_EQ(with_taken_plugins("已安装 zyq-other 到 /p", taken),
            "已安装 zyq-other 到 /p；npm 移除了插件 zyq-manual（原文件夹已备份到 /p/.updater_backups/zyq-manual_1）"
            "；npm 替换了插件 zyq-notes（原文件夹已备份到 /p/.updater_backups/zyq-notes_1）");
  EXPECT_EQ(with_taken_plugins("已安装 zyq-other 到 /p", {}), "已安装 zyq-other 到 /p");

  test::RecordingEventSink events;
  emit_taken_plugins(events, {});
  EXPECT_TRUE(events.events().empty());
  emit_taken_plugins(events, taken);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].name, "npm_taken_plugins");
  EXPECT_EQ(events.events()[0].payload,
            R"({"plugins":[{"id":"zyq-manual","change":"removed","backup":"/p/.updater_backups/zyq-manual_1"},)"
            R"({"id":"zyq-notes","change":"replaced","backup":"/p/.updater_backups/zyq-notes_1"}]})");
}

}  // namespace
}  // namespace zyq::updates
