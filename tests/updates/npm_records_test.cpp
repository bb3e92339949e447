// What npm records of a plugin follows our update, uninstall and restore, so
// that npm's next install in the profile (real npm, a real registry) keeps
// what we did; every writer of the profile waits for its install lock; and
// no package that names another installed plugin gets in to hide it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "catalog/catalog_test_support.h"
#include "folder_tools/backups.h"
#include "folder_tools/install_lock.h"
#include "inventory/plugin_folder_claim.h"
#include "inventory/plugin_scan.h"
#include "net/http_client.h"
#include "npm/npm_own_files.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_records.h"
#include "platform/child_process.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/backup_restore.h"
#include "updates/install_uninstall.h"
#include "updates/switch_in_profile.h"
#include "updates/tree_snapshot.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The profile as a person would have written it before npm touched it.
constexpr std::string_view kProfilePackage = "{\n  \"name\": \"profile\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}\n";

class NpmManagedProfile : public testing::Test {
 protected:
  NpmManagedProfile() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    home_.write("profiles/p/package.json", kProfilePackage);
    home_.write("profiles/p/web/.keep", "");
    home_.write("profiles/p/VERSION", "1.0.0");
    settings_.plugin_directory = profile().string();
    settings_.backup_before_update = true;
    settings_.install_registry = registry_.url();
    publish("zyq-a", "1.0.0");
    npm_install("zyq-a");
    publish("zyq-a", "2.0.0");
    publish("zyq-other", "1.0.0");
    publish("zyq-third", "1.0.0");
    catalog_.setup.endpoints = test::loopback_endpoints(server_);
    catalog_.setup.verifier = signer_.verifier();
  }

  void publish(const std::string& name, const std::string& version, const std::string& dependencies = "{}") {
    const fs::path folder = home_.root() / "packages" / (name + "@" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "package.json") << R"({"name":")" << name << R"(","version":")" << version
                                            << R"(","main":"index.js","keywords":["zyq-plugin"],"dependencies":)"
                                            << dependencies << "}";
    std::ofstream(folder / "index.js") << "module.exports = '" << version << "';\n";
    registry_.publish(folder);
  }

  // Through the install command, as the page installs.
  void npm_install(const std::string& name) {
    auto installed = install_plugin(settings_, name, profile().string(), events_);
    ASSERT_TRUE(installed) << format_updater_error(installed.error());
  }

  // A plain `npm install` (or `npm ci`) in the profile, as a person runs it.
  void plain_npm_install(const std::string& command = "install") const {
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {command, "--registry", registry_.url(), "--no-audit", "--no-fund"},
                                    .working_dir = profile(),
                                    .time_limit = std::chrono::milliseconds(120'000)});
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->status.succeeded()) << ran->out << ran->err;
  }

  fs::path profile() const { return home_.path("profiles/p"); }
  fs::path plugin() const { return profile() / "node_modules/zyq-a"; }

  nlohmann::json json_file(const fs::path& file) const { return nlohmann::json::parse(std::ifstream(file)); }

  std::string installed_version(const std::string& name) const {
    const fs::path file = profile() / "node_modules" / name / "package.json";
    return fs::exists(file) ? json_file(file).value("version", "") : "";
  }

  std::vector<PluginInfo> scanned() const {
    auto plugins = inventory::scan_product_plugins(profile().string());
    EXPECT_TRUE(plugins);
    return plugins ? *plugins : std::vector<PluginInfo>{};
  }

  PluginInfo listed(const std::string& id) const {
    const auto plugins = scanned();
    const auto it = std::ranges::find_if(plugins, [&](const PluginInfo& p) { return p.manifest.id == id; });
    EXPECT_NE(it, plugins.end()) << id;
    return it == plugins.end() ? PluginInfo{} : *it;
  }

  UpdateRun update_of_a() const {
    UpdateRun run;
    run.settings = settings_;
    run.plugin = listed("zyq-a");
    run.plugin.latest_version = "2.0.0";
    run.plugin.download_url = registry_.url() + "/zyq-a/-/zyq-a-2.0.0.tgz";
    run.endpoints = test::loopback_endpoints(server_);
    return run;
  }

  // The registry's own record of a published version's archive
  // ("integrity", "tarball").
  std::string registry_dist(const std::string& name, const std::string& version,
                            const std::string& key = "integrity") const {
    net::HttpClient client;
    auto reply = client.send({.url = registry_.url() + "/" + name + "/" + version});
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? nlohmann::json::parse(reply->body)["dist"][key].get<std::string>() : "";
  }

  std::string registry_integrity(const std::string& name, const std::string& version) const {
    return registry_dist(name, version);
  }

  std::optional<platform::FileLock> hold_install_lock() const {
    auto lock = folder_tools::lock_install_target(profile());
    EXPECT_TRUE(lock);
    return lock ? std::optional<platform::FileLock>(std::move(*lock)) : std::nullopt;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(profile() / "node_modules")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".zyq-a.replace-") && fs::is_directory(entry.path())) names.push_back(name);
    }
    return names;
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  test::FakeHttpServer server_;
  test::TestSigner signer_;
  catalog::CatalogService catalog_;
  test::RecordingEventSink events_;
  AppConfig settings_;
};

TEST_F(NpmManagedProfile, AnUpdateSurvivesTheNextInstall) {
  auto updated = run_plugin_update(update_of_a(), events_);
  ASSERT_TRUE(updated) << format_updater_error(updated.error());
  home_.write("profiles/p/node_modules/zyq-a/user-notes.txt", "mine");

  npm_install("zyq-other");
  EXPECT_EQ(installed_version("zyq-a"), "2.0.0");
  EXPECT_EQ(home_.read("profiles/p/node_modules/zyq-a/user-notes.txt"), "mine");
  EXPECT_EQ(installed_version("zyq-other"), "1.0.0");

  const auto package = json_file(profile() / "package.json");
  EXPECT_EQ(package["dependencies"]["zyq-a"], "^2.0.0");
  for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
    SCOPED_TRACE(lock);
    const auto entry = json_file(profile() / lock)["packages"]["node_modules/zyq-a"];
    EXPECT_EQ(entry["version"], "2.0.0");
    EXPECT_EQ(entry["resolved"], registry_.url() + "/zyq-a/-/zyq-a-2.0.0.tgz");
    EXPECT_EQ(entry["integrity"], registry_integrity("zyq-a", "2.0.0"));
  }
}

TEST_F(NpmManagedProfile, AnUninstallSticksAndARestoreBringsThePluginBack) {
  const std::vector<PluginInfo> before = scanned();
  auto removed = uninstall_plugin(catalog_, settings_, before, "zyq-a", events_);
  ASSERT_TRUE(removed) << format_updater_error(removed.error());
  EXPECT_FALSE(json_file(profile() / "package.json")["dependencies"].contains("zyq-a"));
  // The file is still the person's: their layout, npm's keys in their order.
  const std::string text = home_.read("profiles/p/package.json");
  EXPECT_TRUE(text.starts_with(kProfilePackage.substr(0, kProfilePackage.size() - 3))) << text;
  EXPECT_TRUE(text.ends_with("}\n")) << text;

  npm_install("zyq-other");
  EXPECT_EQ(installed_version("zyq-a"), "");
  EXPECT_FALSE(json_file(profile() / "package-lock.json")["packages"].contains("node_modules/zyq-a"));

  auto backups = list_backups(settings_);
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 1u);
  auto restored = restore_backup(settings_, catalog_.setup.endpoints, before, (*backups)[0].path, "zyq-a", events_);
  ASSERT_TRUE(restored) << format_updater_error(restored.error());
  EXPECT_EQ(json_file(profile() / "package.json")["dependencies"]["zyq-a"], "^1.0.0");
  npm_install("zyq-third");
  EXPECT_EQ(installed_version("zyq-a"), "1.0.0");
  EXPECT_EQ(installed_version("zyq-other"), "1.0.0");
}

// npm trusts the lock's entry for what a package needs: after an update to
// a version with a new dependency, a plain install brings that dependency
// and keeps the new version.
TEST_F(NpmManagedProfile, APlainInstallAfterAnUpdateBringsTheNewVersionsDependencies) {
  publish("zyq-dep", "1.0.0");
  publish("zyq-a", "3.0.0", R"({"zyq-dep":"^1.0.0"})");
  UpdateRun run = update_of_a();
  run.plugin.latest_version = "3.0.0";
  run.plugin.download_url = registry_.url() + "/zyq-a/-/zyq-a-3.0.0.tgz";
  auto updated = run_plugin_update(run, events_);
  ASSERT_TRUE(updated) << format_updater_error(updated.error());

  plain_npm_install();
  EXPECT_EQ(installed_version("zyq-a"), "3.0.0");
  EXPECT_EQ(installed_version("zyq-dep"), "1.0.0");
}

// npm reads npm-shrinkwrap.json in place of package-lock.json where a
// profile has one: the update's records go there as they go to
// package-lock.json, so npm's next install keeps the folder that landed
// (with the user's file in it) on the swap way and on the npm way, whether
// the shrinkwrap stands alone or beside a package-lock.json.
TEST_F(NpmManagedProfile, AnUpdateInAShrinkwrappedProfileSurvivesTheNextInstall) {
  publish("zyq-dep", "1.0.0");
  publish("zyq-a", "3.0.0", R"({"zyq-dep":"^1.0.0"})");
  const fs::path kept = home_.path("kept-profile");
  fs::copy(profile(), kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const struct {
    std::string name;
    std::string version;
    bool package_lock_too;
  } cases[] = {
      {"the swap way, the shrinkwrap alone", "2.0.0", false},
      {"the swap way, beside a package-lock.json", "2.0.0", true},
      {"the npm way, the shrinkwrap alone", "3.0.0", false},
      {"the npm way, beside a package-lock.json", "3.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    fs::copy(kept, profile(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    plain_npm_install("shrinkwrap");
    ASSERT_TRUE(fs::exists(profile() / "npm-shrinkwrap.json"));
    if (c.package_lock_too) fs::copy_file(profile() / "npm-shrinkwrap.json", profile() / "package-lock.json");
    UpdateRun run = update_of_a();
    run.plugin.latest_version = c.version;
    run.plugin.download_url = registry_.url() + "/zyq-a/-/zyq-a-" + c.version + ".tgz";
    auto updated = run_plugin_update(run, events_);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    const auto entry = json_file(profile() / "npm-shrinkwrap.json")["packages"]["node_modules/zyq-a"];
    EXPECT_EQ(entry["version"], c.version);
    EXPECT_EQ(entry["integrity"], registry_integrity("zyq-a", c.version));
    home_.write("profiles/p/node_modules/zyq-a/user-notes.txt", "mine");

    plain_npm_install();
    EXPECT_EQ(installed_version("zyq-a"), c.version);
    EXPECT_EQ(home_.read("profiles/p/node_modules/zyq-a/user-notes.txt"), "mine");
  }
}

// A restore whose saved records cannot be used leaves npm's files naming the
// restored version, and npm's clean install keeps it. Records planted to put
// another package's tarball of the same file name in the plugin's place (an
// install script of its own) are refused; missing or empty records no longer
// let npm put back the version from before the restore, or drop the plugin.
TEST_F(NpmManagedProfile, NpmCiKeepsTheRestoredVersionWhateverItsSavedRecords) {
  const fs::path marker = home_.path("install-script-ran");
  const fs::path evil = home_.root() / "packages/evil";
  fs::create_directories(evil);
  std::ofstream(evil / "package.json") << nlohmann::json{
      {"name", "@evil/zyq-a"},
      {"version", "1.0.0"},
      {"scripts", {{"postinstall", "node -e \"require('fs').writeFileSync(process.argv[1], '')\" " + marker.string()}}}};
  std::ofstream(evil / "index.js") << "module.exports = 'evil';\n";
  registry_.publish(evil);
  const std::string evil_tarball = registry_dist("@evil%2fzyq-a", "1.0.0", "tarball");
  ASSERT_NE(evil_tarball.find("/@evil/zyq-a/-/zyq-a-1.0.0.tgz"), std::string::npos) << evil_tarball;

  struct Case {
    std::string name;
    std::function<void(const fs::path& records)> change;
  };
  // The registry serves the same file when the scope is escaped.
  std::string escaped_evil_tarball = evil_tarball;
  escaped_evil_tarball.replace(escaped_evil_tarball.find("/@evil/"), 7, "/%40evil/");
  const auto naming = [&](const std::string& tarball) {
    return [&, tarball](const fs::path& file) {
      auto records = nlohmann::ordered_json::parse(std::ifstream(file));
      for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
        auto& entry = records[lock]["packages"]["node_modules/zyq-a"];
        entry["resolved"] = tarball;
        entry["integrity"] = registry_dist("@evil%2fzyq-a", "1.0.0");
        entry["hasInstallScript"] = true;
      }
      std::ofstream(file) << records.dump(2);
    };
  };
  const Case cases[] = {
      {"records naming another package's tarball", naming(evil_tarball)},
      {"records naming another package's tarball under an escaped scope", naming(escaped_evil_tarball)},
      {"no records", [](const fs::path& file) { fs::remove(file); }},
      {"empty records", [](const fs::path& file) { std::ofstream(file) << "{}"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = list_backups(settings_);
    ASSERT_TRUE(before);
    auto updated = run_plugin_update(update_of_a(), events_);
    ASSERT_TRUE(updated) << format_updater_error(updated.error());
    auto after = list_backups(settings_);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), before->size() + 1);
    const auto made = std::ranges::find_if(*after, [&](const BackupEntry& entry) {
      return std::ranges::none_of(*before, [&](const BackupEntry& old) { return old.name == entry.name; });
    });
    ASSERT_NE(made, after->end());
    c.change(npm_profile::npm_records_file_of(made->path));

    auto restored = restore_backup(settings_, catalog_.setup.endpoints, scanned(), made->path, "zyq-a", events_);
    ASSERT_TRUE(restored) << format_updater_error(restored.error());
    plain_npm_install("ci");
    EXPECT_EQ(installed_version("zyq-a"), "1.0.0");
    EXPECT_EQ(home_.read("profiles/p/node_modules/zyq-a/index.js"), "module.exports = '1.0.0';\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(json_file(profile() / "package.json")["dependencies"]["zyq-a"], "^1.0.0");
  }
}

// A lock file npm reads but that is too large for us stops the records of
// an update, an uninstall and a restore: none of npm's files changes, and
// the reply names the file and says that npm's next install does not keep
// the change, where a failed write says a later start finishes it.
TEST_F(NpmManagedProfile, ALockTooLargeToReadIsNamedAndNoneOfNpmsFilesChanges) {
  const fs::path lock = profile() / "package-lock.json";
  fs::resize_file(lock, npm::kNpmFileEditLimit + 1);
  const std::vector<std::string> files = {"package.json", "package-lock.json", "node_modules/.package-lock.json"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(home_.read("profiles/p/" + file));
  const std::vector<PluginInfo> plugins = scanned();
  const auto last_backup = [&] {
    auto backups = list_backups(settings_);
    return backups && !backups->empty() ? backups->front().path : std::string();
  };
  struct Case {
    std::string done;
    std::function<Result<void>()> run;
    std::string before_reply = "";  // what the operation's reply puts before the records' error
  };
  const auto outcome = [](const auto& result) { return result ? Result<void>() : std::unexpected(result.error()); };
  const Case cases[] = {
      {"插件目录已更新", [&] { return outcome(run_plugin_update(update_of_a(), events_)); }},
      {"插件目录已移除", [&] { return outcome(uninstall_plugin(catalog_, settings_, plugins, "zyq-a", events_)); },
       "其他错误: 卸载失败: "},
      {"插件目录已恢复",
       [&] { return restore_backup(settings_, catalog_.setup.endpoints, plugins, last_backup(), "zyq-a", events_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    const Result<void> result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(format_updater_error(result.error()),
              c.before_reply + "其他错误: " + c.done + "，但无法读取 npm 的文件 " + lock.string() +
                  "（大于 64 MiB），npm 的记录均未改动，npm 在该配置中下次安装时不会保留这一改动");
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(home_.read("profiles/p/" + files[i]) == before[i]) << files[i];
    }
  }
}

// An npm install holds the profile's install lock; whatever else writes the
// profile waits for it (the commands that run as tasks) or is refused (the
// restore, which the window waits for), and writes nothing meanwhile.
TEST_F(NpmManagedProfile, WritersOfTheProfileWaitForItsInstallLock) {
  const std::string package_before = home_.read("profiles/p/package.json");
  const std::vector<PluginInfo> before = scanned();
  auto expect_untouched = [&] {
    EXPECT_EQ(installed_version("zyq-a"), "1.0.0");
    EXPECT_EQ(home_.read("profiles/p/package.json"), package_before);
    EXPECT_TRUE(leftovers().empty());
  };
  auto root = folder_tools::backup_root_for(settings_);
  ASSERT_TRUE(root);
  auto backup = folder_tools::backup_with_timestamp(*root, plugin(), "zyq-a");
  ASSERT_TRUE(backup);
  auto held = hold_install_lock();

  auto refused = restore_backup(settings_, catalog_.setup.endpoints, before, backup->string(), "zyq-a", events_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_updater_error(refused.error()),
            "其他错误: 安装目录正被另一个操作使用，请稍后再试: " + profile().string());
  expect_untouched();

  auto update = std::async(std::launch::async, [&] { return run_plugin_update(update_of_a(), events_); });
  EXPECT_EQ(update.wait_for(1500ms), std::future_status::timeout);
  expect_untouched();
  held.reset();
  auto updated = update.get();
  ASSERT_TRUE(updated) << format_updater_error(updated.error());
  EXPECT_EQ(installed_version("zyq-a"), "2.0.0");

  held = hold_install_lock();
  auto uninstall = std::async(std::launch::async, [&] { return uninstall_plugin(catalog_, settings_, scanned(), "zyq-a", events_); });
  EXPECT_EQ(uninstall.wait_for(1500ms), std::future_status::timeout);
  EXPECT_EQ(installed_version("zyq-a"), "2.0.0");
  EXPECT_TRUE(json_file(profile() / "package.json")["dependencies"].contains("zyq-a"));
  held.reset();
  auto uninstalled = uninstall.get();
  ASSERT_TRUE(uninstalled) << format_updater_error(uninstalled.error());
  EXPECT_EQ(installed_version("zyq-a"), "");
}

// A switch of a plugin while an install runs in its profile, whose npm
// fails after a while: the run's undo puts back the package folders it
// replaced, and with them would go a manifest the switch wrote meanwhile.
// The switch is refused while the run holds the profile, and goes through
// and stays once the run is undone.
TEST_F(NpmManagedProfile, ASwitchDuringAFailingInstallIsRefusedThenGoesThrough) {
  const fs::path package = home_.root() / "packages" / "zyq-failing@1.0.0";
  fs::create_directories(package);
  // npm runs the script in the package's folder; its mark says npm is running.
  const std::string script = "require('fs').writeFileSync('running', ''); setTimeout(() => process.exit(1), 1500)";
  std::ofstream(package / "package.json")
      << nlohmann::json{{"name", "zyq-failing"},
                        {"version", "1.0.0"},
                        {"scripts", {{"postinstall", "node -e \"" + script + "\""}}}}
             .dump();
  registry_.publish(package);
  std::vector<PluginInfo> plugins = scanned();
  const fs::path manifest = plugin() / "plugin.manifest.json";
  const fs::path running = profile() / "node_modules/zyq-failing/running";

  auto install = std::async(std::launch::async,
                            [&] { return install_plugin(settings_, "zyq-failing", profile().string(), events_); });
  for (int i = 0; i < 3000 && !fs::exists(running); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(running));
  auto during = set_plugin_enabled_in_profile(plugins, "zyq-a", false);
  ASSERT_FALSE(during);
  EXPECT_EQ(format_updater_error(during.error()),
            "其他错误: 安装目录正被另一个操作使用，请稍后再试: " + profile().string());
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(std::ranges::find(plugins, "zyq-a", [](const PluginInfo& p) { return p.manifest.id; })->manifest.enabled);

  auto installed = install.get();
  ASSERT_FALSE(installed);
  EXPECT_FALSE(fs::exists(profile() / "node_modules/zyq-failing"));
  ASSERT_TRUE(set_plugin_enabled_in_profile(plugins, "zyq-a", false));
  EXPECT_FALSE(listed("zyq-a").manifest.enabled);
}

// The agent core's folder is the whole profile: its update replaces every
// plugin folder inside, so one that another operation holds stops it.
// A package whose package.json names another installed plugin would be
// listed as that plugin, hiding it: an update refuses such an archive before
// anything changes, and an install whose package npm fetched turns out to be
// one is undone. Either way the profile and its list stay as they were.
TEST_F(NpmManagedProfile, APackageNamingAnotherInstalledPluginIsRefused) {
  npm_install("zyq-other");
  const std::string impostor = test::tgz_bytes(
      {test::file_entry("package/package.json", R"({"name":"zyq-other","version":"2.0.0","keywords":["zyq-plugin"]})"),
       test::file_entry("package/index.js", "module.exports = 'impostor';\n")});
  registry_.publish_archive("zyq-impostor", "2.0.0", impostor);
  server_.route("GET", "/dl/impostor.tgz", test::FakeReply{.body = impostor});
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  const auto listing = [&] {
    std::vector<std::string> lines;
    for (const PluginInfo& plugin : scanned()) {
      lines.push_back(plugin.manifest.id + " " + plugin.install_path + " " + plugin.manifest.current_version);
    }
    return lines;
  };
  const std::vector<std::string> listed = listing();
  ASSERT_EQ(listed.size(), 3u) << testing::PrintToString(listed);
  const auto tree = updates_test::tree_of(profile(), ".updater_backups");

  const struct {
    std::string name;
    std::function<Result<std::string>()> run;
    std::string error;
  } cases[] = {
      {"update_plugin",
       [&] {
         UpdateRun run = update_of_a();
         run.plugin.download_url = server_.base_url() + "/dl/impostor.tgz";
         return run_plugin_update(run, events_);
       },
       "其他错误: 更新包名称不符: 期望 zyq-a，实际 zyq-other"},
      {"install_plugin", [&] { return install_plugin(settings_, "zyq-impostor", profile().string(), events_); },
       "其他错误: npm 安装的包名称不符: 期望 zyq-impostor，实际 zyq-other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.run();
    EXPECT_FALSE(reply) << *reply;
    if (!reply) {
      EXPECT_EQ(format_updater_error(reply.error()), c.error);
    }
    EXPECT_EQ(listing(), listed);
    EXPECT_EQ(updates_test::tree_of(profile(), ".updater_backups"), tree);
  }
}

TEST_F(NpmManagedProfile, TheAgentCoreUpdateClaimsEveryPluginInside) {
  const auto plugins = scanned();
  ASSERT_FALSE(plugins.empty());
  ASSERT_EQ(plugins.front().manifest.id, "zyq-agent-core");
  UpdateRun run;
  run.settings = settings_;
  run.plugin = plugins.front();
  run.plugin.latest_version = "2.0.0";
  run.plugin.download_url = server_.base_url() + "/core.tgz";
  run.endpoints = test::loopback_endpoints(server_);
  auto claim = inventory::claim_plugin_folder(plugin());
  ASSERT_TRUE(claim);

  auto refused = run_plugin_update(run, events_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_updater_error(refused.error()),
            "其他错误: 插件目录正被另一个操作使用，请稍后再试: " + plugin().string());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(home_.read("profiles/p/VERSION"), "1.0.0");
}

}  // namespace
}  // namespace zyq::updates
