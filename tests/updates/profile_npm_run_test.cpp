// Every npm run of ours (an install, a bundle's install, a snapshot's
// install, an update's npm step) against what plain npm, given the same
// flags, does to a copy of the same profile, with real npm and a real
// registry (verdaccio) on 127.0.0.1. Plain npm decides which of the plugins
// the scan lists it removes or replaces; our run must name exactly those,
// keep each whole in a listed backup, leave the others as they were, and
// leave a profile whose plugins load, whose tree npm finds sound and whose
// lock keeps its keys inside the profile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "bundles/install_run.h"
#include "catalog/catalog_test_support.h"
#include "folder_tools/backups.h"
#include "inventory/plugin_scan.h"
#include "json/json.h"
#include "model/snapshot_file.h"
#include "npm/npm_texts.h"
#include "npm_runs/npm_taken_plugins.h"
#include "platform/child_process.h"
#include "platform/file_identity.h"
#include "snapshots/snapshot_apply.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/install_uninstall.h"
#include "updates/npm_test_env.h"
#include "updates/tree_snapshot.h"
#include "updates/update_npm_step.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using updates_test::Tree;

// The folder's tree; empty when it is gone.
Tree tree_of(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) ? updates_test::tree_of(folder) : Tree{};
}

constexpr std::string_view kUserFile = "user-notes.txt";
constexpr std::string_view kNewPlugin = "zyq-newcomer";

// A package to publish: its package.json is {name, version, main} with
// `fields` added; its index.js requires each of its dependencies, unless
// `files` gives one of its own.
struct Package {
  std::string name;
  std::string version;
  Json fields = Json::object();
  std::map<std::string, std::string> files = {};
};

void write_package_folder(const fs::path& folder, const Package& package) {
  fs::create_directories(folder);
  Json json = {{"name", package.name}, {"version", package.version}, {"main", "index.js"}};
  json.update(package.fields);
  std::ofstream(folder / "package.json") << json.dump();
  std::string index;
  const Json dependencies = json.value("dependencies", Json::object());
  for (const auto& [dependency, range] : dependencies.items()) index += "require('" + dependency + "');\n";
  std::ofstream(folder / "index.js") << index << "module.exports = '" << package.version << "';\n";
  for (const auto& [name, content] : package.files) std::ofstream(folder / name) << content;
}

enum class Operation { install, bundle, snapshot, update };

std::string operation_name(Operation operation) {
  switch (operation) {
    case Operation::install: return "install_plugin";
    case Operation::bundle: return "bundle";
    case Operation::snapshot: return "snapshot_apply";
    case Operation::update: return "update";
  }
  return "";
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// A plugin the scan listed before a run, as it stood then.
struct Listed {
  std::string id;
  fs::path folder;
  fs::path real;
  std::optional<platform::FileIdentity> identity;
  Tree tree;
};

std::vector<Listed> listed_plugins(const fs::path& directory) {
  std::vector<Listed> listed;
  auto plugins = inventory::scan_product_plugins(directory.string());
  EXPECT_TRUE(plugins) << directory;
  if (!plugins) return listed;
  for (const PluginInfo& plugin : *plugins) {
    const fs::path folder(plugin.install_path);
    const auto real = real_path(folder);
    if (!real) continue;
    listed.push_back({plugin.manifest.id, folder, *real, platform::file_identity(*real), tree_of(*real)});
  }
  return listed;
}

// What became of each listed plugin: "removed" when its folder is gone,
// "replaced" when another folder stands there; untouched ones are left out.
std::map<std::string, std::string> what_became_of(const std::vector<Listed>& before) {
  std::map<std::string, std::string> changes;
  for (const Listed& plugin : before) {
    const auto real = real_path(plugin.folder);
    if (!real) {
      changes[plugin.id] = "removed";
    } else if (platform::file_identity(*real) != plugin.identity) {
      changes[plugin.id] = "replaced";
    }
  }
  return changes;
}

// The plugins a reply, message or detail names as taken by npm.
std::vector<npm_runs::TakenPluginReport> named_in(const std::string& text) {
  static const std::regex sentence("；npm (移除|替换)了插件 (.+?)（原文件夹已备份到 (.+?)）");
  std::vector<npm_runs::TakenPluginReport> named;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), sentence); it != std::sregex_iterator(); ++it) {
    named.push_back({(*it)[2].str(), (*it)[1].str() == "移除" ? "removed" : "replaced", (*it)[3].str()});
  }
  return named;
}

// The plugins the event "npm_taken_plugins" names; none without one.
std::optional<std::vector<npm_runs::TakenPluginReport>> named_in(const test::RecordingEventSink& events) {
  std::optional<std::vector<npm_runs::TakenPluginReport>> named;
  for (const auto& event : events.events()) {
    if (event.name != "npm_taken_plugins") continue;
    EXPECT_FALSE(named) << "the event came twice";
    named.emplace();
    const Json payload = Json::parse(event.payload);
    for (const Json& plugin : payload.at("plugins")) {
      named->push_back({plugin.at("id"), plugin.at("change"), plugin.at("backup")});
    }
  }
  return named;
}

std::vector<std::string> lines_of(const std::vector<npm_runs::TakenPluginReport>& named) {
  std::vector<std::string> lines;
  for (const npm_runs::TakenPluginReport& plugin : named) lines.push_back(plugin.id + " " + plugin.change + " " + plugin.backup);
  return lines;
}

std::map<std::string, std::string> changes_named(const std::vector<npm_runs::TakenPluginReport>& named) {
  std::map<std::string, std::string> changes;
  for (const npm_runs::TakenPluginReport& plugin : named) changes[plugin.id] = plugin.change;
  return changes;
}

// A profile row: how its world is built (the profile and whatever lies
// beside it), where the plugin folder setting points in it, and which of
// our runs it is tried with.
struct Row {
  std::string name;
  // False when building failed (the failure is reported).
  std::function<bool(const fs::path& world)> build;
  std::vector<Operation> operations = {Operation::install, Operation::bundle, Operation::snapshot,
                                       Operation::update};
  // The plugin the update takes to 1.1.0.
  std::string updated = "zyq-mover";
  // The plugin folder setting, inside the world.
  std::string directory = "p";
  // Whether the settings name the install source; else npm asks the
  // registry that the profile's own .npmrc names.
  bool install_source = true;
};

// What plain npm, with our flags, did to a copy of a row's world.
struct Decided {
  // The listed plugins it removed or replaced.
  std::map<std::string, std::string> taken;
  bool ls_clean = false;
  bool package_json_linked = false;
};

class ProfileNpmRuns : public testing::Test {
 protected:
  ProfileNpmRuns() : registry_(home_.root() / "registry") {
    env_ = updates_test::npm_on_test_registry(registry_, home_);
    npm_.retry_pause = std::chrono::milliseconds(0);
    // npm's last try, on the public registry, stays on this one.
    npm_.public_registry = registry_.url();
  }

  // Publishes the packages, those of different names side by side.
  void publish(const std::vector<Package>& packages) {
    std::map<std::string, std::vector<const Package*>> by_name;
    for (const Package& package : packages) by_name[package.name].push_back(&package);
    std::deque<std::vector<const Package*>> pending;
    for (auto& [name, versions] : by_name) pending.push_back(versions);
    std::mutex mutex;
    std::vector<std::string> failures;
    const auto work = [&] {
      while (true) {
        std::vector<const Package*> versions;
        {
          std::lock_guard lock(mutex);
          if (pending.empty()) return;
          versions = std::move(pending.front());
          pending.pop_front();
        }
        for (const Package* package : versions) {
          try {
            registry_.publish(write_package(*package));
          } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failures.emplace_back(e.what());
          }
        }
      }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    ASSERT_EQ(failures, std::vector<std::string>{});
  }

  fs::path write_package(const Package& package) const {
    const fs::path folder = home_.root() / "packages" / (package.name + "@" + package.version);
    write_package_folder(folder, package);
    return folder;
  }

  // The profile's package.json, with `fields` added.
  static void write_profile(const fs::path& profile, const Json& fields = Json::object()) {
    Json package = {{"name", "profile"}, {"version", "1.0.0"}, {"private", true}, {"zyq", {{"version", "2.0.0"}}}};
    package.update(fields);
    fs::create_directories(profile);
    std::ofstream(profile / "package.json") << package.dump(2);
  }

  static platform::ChildOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                                    const fs::path& folder) {
    auto ran = platform::run_child({.program = program,
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = arguments,
                                    .working_dir = folder,
                                    .time_limit = std::chrono::seconds(120)});
    if (!ran) return {.status = {}, .out = "", .err = program + " did not start"};
    return std::move(*ran);
  }

  // npm, as the user runs it in `folder`.
  static bool npm(const fs::path& folder, const std::vector<std::string>& arguments) {
    const platform::ChildOutcome ran = run("npm", arguments, folder);
    EXPECT_TRUE(ran.status.succeeded()) << "npm " << testing::PrintToString(arguments) << ": " << ran.err;
    return ran.status.succeeded();
  }

  // `npm install PACKAGES OPTIONS` from this registry; plain npm installs
  // peers, --legacy-peer-deps does not.
  bool npm_install(const fs::path& folder, std::vector<std::string> packages,
                   const std::vector<std::string>& options = {}) const {
    packages.insert(packages.begin(), "install");
    packages.insert(packages.end(), options.begin(), options.end());
    for (const std::string& option : {std::string("--no-audit"), std::string("--no-fund"), std::string("--registry"),
                                      registry_.url()}) {
      packages.push_back(option);
    }
    return npm(folder, packages);
  }

  // Every listed plugin folder gets a file only its user has.
  static void plant_user_files(const fs::path& directory) {
    for (const Listed& plugin : listed_plugins(directory)) {
      std::ofstream(plugin.real / kUserFile) << "notes kept in " << plugin.id << "\n";
    }
  }

  // Replaces `to` by a copy of the world `from`, links, times and modes
  // kept as they are: npm weighs its hidden lock by the times.
  static bool copy_world(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    const platform::ChildOutcome copied = run("cp", {"-a", from.string(), to.string()}, to.parent_path());
    EXPECT_TRUE(copied.status.succeeded()) << copied.err;
    return copied.status.succeeded();
  }

  static std::string installed_version(const fs::path& folder) {
    const fs::path file = folder / "package.json";
    return fs::exists(file) ? Json::parse(std::ifstream(file)).value("version", "") : "";
  }

  // What node says when it cannot load each of `modules` from `folder`;
  // empty when all load.
  static std::string load_failures(const fs::path& folder, const std::vector<std::string>& modules) {
    const std::string script = "for (const m of " + Json(modules).dump() +
                               ") { try { require(m); } catch (e) { console.log(m + ': ' + e.message); } }";
    const platform::ChildOutcome ran = run("node", {"-e", script}, folder);
    return ran.status.succeeded() ? ran.out : "node failed: " + ran.err;
  }

  static bool npm_ls_is_clean(const fs::path& folder) { return run("npm", {"ls", "--all"}, folder).status.succeeded(); }

  // The keys of the lock's "packages" that lie outside the profile.
  static std::vector<std::string> lock_keys_outside(const fs::path& profile) {
    std::vector<std::string> outside;
    const fs::path lock = profile / "package-lock.json";
    if (!fs::exists(lock)) return outside;
    const Json packages = Json::parse(std::ifstream(lock)).value("packages", Json::object());
    for (const auto& [key, entry] : packages.items()) {
      if (key.starts_with("..") || key.starts_with("/")) outside.push_back(key);
    }
    return outside;
  }

  AppConfig settings_for(const Row& row, const fs::path& world) const {
    AppConfig settings;
    settings.plugin_directory = (world / row.directory).string();
    settings.install_registry = row.install_source ? registry_.url() : "";
    settings.backup_before_update = true;
    return settings;
  }

  // Plain npm on the world with the flags and packages our runs give it, at
  // the profile's real path: an update also names the peers of its new
  // version that npm would leave out.
  Decided plain_npm(const Row& row, const fs::path& world, bool is_update) const {
    const fs::path directory = world / row.directory;
    const fs::path real = real_path(directory).value_or(directory);
    const std::vector<Listed> before = listed_plugins(directory);
    const std::string registry = row.install_source ? registry_.url() : "";
    std::vector<std::string> packages = {is_update ? row.updated + "@1.1.0" : std::string(kNewPlugin) + "@1.0.0"};
    if (is_update) {
      const fs::path published = home_.root() / "packages" / (row.updated + "@1.1.0");
      for (const npm_runs::NpmPackageRequest& peer : missing_peers({.profile = real, .name = row.updated}, published)) {
        packages.push_back(peer.name + "@" + peer.version.value_or(""));
      }
    }
    const auto ran = run("npm", npm::npm_install_arguments(packages, real.string(), registry), directory);
    EXPECT_TRUE(ran.status.succeeded()) << "plain npm: " << ran.err;
    return {what_became_of(before), npm_ls_is_clean(directory), fs::is_symlink(directory / "package.json")};
  }

  // Each of our runs installs zyq-newcomer (an update takes the row's
  // plugin to 1.1.0) and returns what it named as taken; none when it
  // failed (the failure is reported).
  using Named = std::optional<std::vector<npm_runs::TakenPluginReport>>;

  Named install(const AppConfig& settings) const {
    test::RecordingEventSink events;
    const npm_runs::NpmInstallSettings npm = npm_;
    // The program's installer, with npm's last try kept on this registry.
    const PackageInstaller installer = [npm](std::string_view name, const fs::path& target, std::string_view registry,
                                             const npm_runs::AttemptReset& before_retry, const npm::NpmWatch& watch) {
      npm_runs::NpmInstallSettings held = npm;
      held.target_lock = npm_runs::TargetLock::HeldByCaller;
      held.before_retry = before_retry;
      held.watch = watch;
      return npm_runs::install_npm_package(name, target, registry, std::nullopt, held);
    };
    auto reply = install_plugin(settings, kNewPlugin, settings.plugin_directory, events, installer);
    if (!reply) {
      ADD_FAILURE() << format_updater_error(reply.error());
      return std::nullopt;
    }
    const auto named = named_in(events).value_or(std::vector<npm_runs::TakenPluginReport>{});
    EXPECT_EQ(*reply, npm_runs::with_taken_plugins("已安装 zyq-newcomer 到 " + settings.plugin_directory, named));
    return named;
  }

  Named install_bundle(const AppConfig& settings) {
    test::RecordingEventSink events;
    const Json bundle = {{"id", "row"}, {"name", "Row"}, {"plugins", {{{"pluginRef", kNewPlugin}}}}};
    server_.route("GET", "/api/bundle", test::FakeReply{200, {{"Content-Type", "application/json"}}, bundle.dump()});
    net::Endpoints endpoints = test::loopback_endpoints(server_);
    endpoints.npm_registries = {registry_.url()};
    const catalog::SignatureVerifier verifier;
    const std::atomic<bool> cancel{false};
    const bundles::BundleRunServices services{endpoints, verifier, events, npm_};
    auto result = bundles::run_bundle_install("row", "bundle-20260301091502512", settings, cancel, services);
    if (!result) {
      ADD_FAILURE() << format_updater_error(result.error());
      return std::nullopt;
    }
    EXPECT_EQ(result->status, "committed") << result->message;
    EXPECT_TRUE(result->message.starts_with("组合包「Row」安装完成（1 个插件）")) << result->message;
    const auto named = named_in(result->message);
    EXPECT_EQ(lines_of(named_in(events).value_or(std::vector<npm_runs::TakenPluginReport>{})), lines_of(named));
    return named;
  }

  Named apply_snapshot(const AppConfig& settings, const fs::path& world) const {
    const SnapshotFile file{.format_version = 1,
                            .exported_at = "t",
                            .source_dir = "x",
                            .entries = {{.id = std::string(kNewPlugin),
                                         .name = "Newcomer",
                                         .version = "1.0.0",
                                         .npm_name = std::string(kNewPlugin)}}};
    const fs::path path = world.parent_path() / (world.filename().string() + ".snapshot.json");
    std::ofstream(path) << json::write_pretty(file);
    test::RecordingEventSink events;
    // As the command gives it the settings.
    auto items = snapshots::apply_snapshot(settings.plugin_directory, path.string(), settings.install_registry, events, npm_,
                                           npm_runs::taken_backup_root(settings, settings.plugin_directory));
    if (!items) {
      ADD_FAILURE() << format_updater_error(items.error());
      return std::nullopt;
    }
    if (items->size() != 1 || (*items)[0].status != "installed") {
      ADD_FAILURE() << snapshot_apply_results_to_json(*items);
      return std::nullopt;
    }
    const auto named = named_in((*items)[0].detail);
    EXPECT_EQ((*items)[0].detail, npm_runs::with_taken_plugins("已安装 zyq-newcomer@1.0.0", named));
    return named;
  }

  Named update(const AppConfig& settings, const std::string& id) const {
    test::RecordingEventSink events;
    UpdateRun run;
    run.settings = settings;
    auto plugins = inventory::scan_product_plugins(settings.plugin_directory);
    if (!plugins) plugins.emplace();
    const auto found = std::ranges::find(*plugins, id, [](const PluginInfo& plugin) { return plugin.manifest.id; });
    if (found == plugins->end()) {
      ADD_FAILURE() << id << " is not listed";
      return std::nullopt;
    }
    run.plugin = *found;
    run.plugin.latest_version = "1.1.0";
    run.plugin.download_url = registry_.url() + "/" + id + "/-/" + id + "-1.1.0.tgz";
    run.endpoints = test::loopback_endpoints(server_);
    run.npm = npm_;
    auto updated = run_plugin_update(run, events);
    if (!updated) {
      ADD_FAILURE() << format_updater_error(updated.error());
      return std::nullopt;
    }
    EXPECT_EQ(installed_version(fs::path(settings.plugin_directory) / "node_modules" / id), "1.1.0");
    return named_in(events).value_or(std::vector<npm_runs::TakenPluginReport>{});
  }

  Named run_ours(Operation operation, const Row& row, const fs::path& world) {
    const AppConfig settings = settings_for(row, world);
    // One operation at a time, as the program runs them.
    std::lock_guard one_at_a_time(operations_);
    switch (operation) {
      case Operation::install: return install(settings);
      case Operation::bundle: return install_bundle(settings);
      case Operation::snapshot: return apply_snapshot(settings, world);
      case Operation::update: return update(settings, row.updated);
    }
    return std::nullopt;
  }

  // Our run on a copy of the row's world, held against what plain npm did.
  void check_ours(Operation operation, const Row& row, const fs::path& template_world, const fs::path& world,
                  const Decided& plain) {
    SCOPED_TRACE(operation_name(operation));
    if (!copy_world(template_world, world)) return;
    const fs::path directory = world / row.directory;
    const std::vector<Listed> before = listed_plugins(directory);
    const Named named = run_ours(operation, row, world);
    if (!named) return;

    // An update backs its own plugin up before npm runs.
    std::map<std::string, std::string> expected = plain.taken;
    std::map<std::string, std::string> happened = what_became_of(before);
    if (operation == Operation::update) {
      expected.erase(row.updated);
      happened.erase(row.updated);
    }
    EXPECT_EQ(changes_named(*named), expected) << "what is named is not what plain npm took";
    EXPECT_EQ(happened, expected) << "what was taken is not what plain npm took";

    const fs::path root = directory / ".updater_backups";
    auto listing = folder_tools::list_backup_folder(root);
    ASSERT_TRUE(listing) << format_updater_error(listing.error());
    std::vector<std::string> loadable = {operation == Operation::update ? row.updated : std::string(kNewPlugin)};
    for (const Listed& plugin : before) {
      SCOPED_TRACE(plugin.id);
      if (operation == Operation::update && plugin.id == row.updated) continue;
      const auto taken = std::ranges::find(*named, plugin.id, &npm_runs::TakenPluginReport::id);
      if (taken == named->end()) {
        EXPECT_EQ(platform::file_identity(real_path(plugin.folder).value_or(fs::path())), plugin.identity);
        EXPECT_EQ(tree_of(plugin.real), plugin.tree) << "a plugin npm did not take changed";
        loadable.push_back(plugin.id);
        continue;
      }
      EXPECT_TRUE(std::ranges::any_of(*listing, [&](const BackupEntry& entry) {
        std::error_code ec;
        return fs::equivalent(entry.path, taken->backup, ec);
      })) << taken->backup << " is not listed in " << root;
      EXPECT_EQ(tree_of(taken->backup), plugin.tree) << "the backup is not the whole folder";
      if (taken->change == "replaced") loadable.push_back(plugin.id);
    }
    EXPECT_EQ(load_failures(directory, loadable), "");
    if (plain.ls_clean) {
      EXPECT_TRUE(npm_ls_is_clean(directory)) << "npm ls --all fails";
    }
    EXPECT_EQ(lock_keys_outside(real_path(directory).value_or(directory)), std::vector<std::string>{});
    EXPECT_EQ(fs::is_symlink(directory / "package.json"), plain.package_json_linked);
  }

  void check_row(const Row& row, std::size_t number) {
    SCOPED_TRACE(row.name);
    const fs::path worlds = home_.root() / "worlds" / std::to_string(number);
    const fs::path template_world = worlds / "template";
    fs::create_directories(template_world);
    if (!row.build(template_world)) return;
    plant_user_files(template_world / row.directory);

    // Plain npm decides once for the installs, once for the update.
    std::optional<Decided> install_decided;
    std::optional<Decided> update_decided;
    for (const Operation operation : row.operations) {
      const bool is_update = operation == Operation::update;
      std::optional<Decided>& decided = is_update ? update_decided : install_decided;
      if (!decided) {
        const fs::path copy = worlds / (is_update ? "plain-update" : "plain-install");
        if (!copy_world(template_world, copy)) return;
        decided = plain_npm(row, copy, is_update);
        std::lock_guard lock(output_);
        std::cout << "[ row      ] " << row.name << (is_update ? ", update" : ", installs") << ": plain npm took "
                  << testing::PrintToString(decided->taken) << (decided->ls_clean ? "" : ", npm ls --all fails")
                  << "\n";
      }
      check_ours(operation, row, template_world, worlds / operation_name(operation), *decided);
    }
  }

  // Two rows at a time: npm, node and the copies of one row run while the
  // other row's operation runs.
  void check_rows(const std::vector<Row>& rows) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t row = next++; row < rows.size(); row = next++) check_row(rows[row], row);
    };
    std::thread other(work);
    work();
    other.join();
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  test::FakeHttpServer server_;
  npm_runs::NpmInstallSettings npm_;
  std::mutex operations_;
  std::mutex output_;
};

// A dependency that writes where it was installed when npm installs it,
// and refuses to load from anywhere else.
const Package kPathKeeper{
    "path-keeper", "1.0.0",
    {{"scripts", {{"postinstall", "node record.js"}}}},
    {{"record.js", "require('fs').writeFileSync(__dirname + '/where.txt', __dirname);\n"},
     {"index.js",
      "const where = require('fs').readFileSync(__dirname + '/where.txt', 'utf8');\n"
      "if (where !== __dirname) throw new Error('installed at ' + where + ', loaded from ' + __dirname);\n"}}};

TEST_F(ProfileNpmRuns, WhatNpmTakesIsWhatPlainNpmTakesAndIsKeptAndNamed) {
  publish({
      {"tiny-dep", "1.0.0"},
      {"mover-dep", "1.0.0"},
      {"zyq-keep", "1.0.0"},
      {std::string(kNewPlugin), "1.0.0"},
      {"zyq-mover", "1.0.0"},
      // Its new dependency is in no profile: npm runs for it.
      {"zyq-mover", "1.1.0", {{"dependencies", {{"mover-dep", "^1.0.0"}}}}},
      {"zyq-root-peer", "1.0.0"},
      {"zyq-host", "1.0.0", {{"peerDependencies", {{"zyq-hosted-peer", "^1.0.0"}}}}},
      {"zyq-hosted-peer", "1.0.0"},
      {"zyq-binless", "1.0.0", {{"bin", {{"zyq-binless", "bin/cli.js"}}}}},
      {"zyq-dep-a", "1.0.0"},
      {"zyq-dep-b", "1.0.0"},
      {"zyq-dep-b", "2.0.0"},
      {"zyq-dep-c", "1.0.0"},
      {"zyq-multi", "1.0.0",
       {{"dependencies", {{"zyq-dep-a", "^1.0.0"}, {"zyq-dep-b", "^1.0.0"}, {"zyq-dep-c", "^1.0.0"}}}}},
      // It loads only with its peer beside it.
      {"zyq-multi", "1.1.0",
       {{"dependencies", {{"zyq-dep-b", "^2.0.0"}}}, {"peerDependencies", {{"zyq-dep-c", "^1.0.0"}}}},
       {{"index.js", "require('zyq-dep-b');\nrequire('zyq-dep-c');\nmodule.exports = '1.1.0';\n"}}},
      {"zyq-scripted", "1.0.0"},
      {"zyq-scripted", "1.1.0", {{"scripts", {{"postinstall", "node make.js"}}}},
       {{"make.js", "require('fs').writeFileSync(__dirname + '/made.js', 'module.exports = 1;\\n');\n"},
        {"index.js", "module.exports = require('./made.js');\n"}}},
      {"zyq-pathy", "1.0.0"},
      {"zyq-pathy", "1.1.0", {{"dependencies", {{"path-keeper", "^1.0.0"}}}}},
      kPathKeeper,
  });
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> base = {"zyq-keep@1.0.0", "zyq-mover@1.0.0"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  const std::vector<std::string> legacy = {"--legacy-peer-deps"};
  // A profile that npm, leaving peers out, made with `plugin` beside the base.
  const auto profile_with = [&](const std::string& plugin) {
    return [&, plugin](const fs::path& world) {
      write_profile(world / "p");
      return npm_install(world / "p", with({plugin}), legacy);
    };
  };
  const std::vector<Row> rows = {
      {.name = "a plugin installed as the profile's peer",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p", {{"peerDependencies", {{"zyq-root-peer", "^1.0.0"}}}});
             return npm_install(world / "p", base);
           }},
      {.name = "a plugin installed as another plugin's peer",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p");
             return npm_install(world / "p", with({"zyq-host@1.0.0"}));
           }},
      {.name = "dependencies the new version drops, re-ranges and names as a peer",
       .build = profile_with("zyq-multi@1.0.0"),
       .operations = {Operation::update},
       .updated = "zyq-multi"},
      {.name = "a plugin whose bin file is missing",
       .build = profile_with("zyq-binless@1.0.0")},
      {.name = "a hand-copied plugin",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p");
             if (!npm_install(world / "p", base, legacy)) return false;
             write_package_folder(world / "p" / "node_modules" / "zyq-hand", {"zyq-hand", "1.0.0"});
             return true;
           }},
      {.name = "a linked package.json",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "shared");
             fs::rename(world / "shared" / "package.json", world / "shared" / "profile-package.json");
             fs::create_directories(world / "p");
             fs::create_symlink("../shared/profile-package.json", world / "p" / "package.json");
             return npm_install(world / "p", base, legacy);
           }},
      {.name = "a linked .npmrc naming the registry",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p");
             fs::create_directories(world / "shared");
             std::ofstream(world / "shared" / "npmrc") << "registry=" << registry_.url() << "/\n";
             fs::create_symlink("../shared/npmrc", world / "p" / ".npmrc");
             return npm(world / "p", {"install", "zyq-keep@1.0.0", "zyq-mover@1.0.0", "--no-audit", "--no-fund",
                                      "--legacy-peer-deps"});
           },
       .install_source = false},
      {.name = "a profile reached through a link",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "data" / "web");
             fs::create_directories(world / "app" / "profiles");
             fs::create_directory_symlink("../../data/web", world / "app" / "profiles" / "web");
             return npm_install(world / "data" / "web", base, legacy);
           },
       .directory = "app/profiles/web"},
      {.name = "a workspace plugin",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p", {{"workspaces", {"plugins/*"}}});
             write_package_folder(world / "p" / "plugins" / "zyq-ws",
                                  {"zyq-ws", "1.0.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}}}}});
             return npm_install(world / "p", base, legacy);
           }},
      {.name = "an npm-linked plugin",
       .build =
           [&](const fs::path& world) {
             write_profile(world / "p");
             write_package_folder(world / "zyq-linked", {"zyq-linked", "1.0.0"});
             return npm_install(world / "p", base, legacy) &&
                    npm(world / "p",
                        {"link", "../zyq-linked", "--no-audit", "--no-fund", "--registry", registry_.url()});
           }},
      {.name = "an update whose postinstall makes a file it requires",
       .build = profile_with("zyq-scripted@1.0.0"),
       .operations = {Operation::update},
       .updated = "zyq-scripted"},
      {.name = "an update whose new dependency records its own path",
       .build = profile_with("zyq-pathy@1.0.0"),
       .operations = {Operation::update},
       .updated = "zyq-pathy"},
  };
  check_rows(rows);
}

// A plugin in a plain plugin folder (no npm profile) that keeps its
// dependencies in its own node_modules, as `npm install` in it left them.
TEST_F(ProfileNpmRuns, APlainFoldersPluginGetsWhatItsNewVersionAdds) {
  const Json tiny_dep = {{"dependencies", {{"tiny-dep", "^1.0.0"}}}};
  publish({
      {"tiny-dep", "1.0.0"},
      {"tiny-dep2", "1.0.0"},
      {"zyq-solo", "1.1.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"tiny-dep2", "^1.0.0"}}}}},
      // Its new dependency is on no registry.
      {"zyq-solo", "1.2.0", {{"dependencies", {{"tiny-dep", "^1.0.0"}, {"absent-dep", "^1.0.0"}}}}},
  });
  ASSERT_FALSE(HasFatalFailure());
  const fs::path directory = home_.path("plugins");
  const fs::path plugin = directory / "zyq-solo";
  write_package_folder(plugin, {"zyq-solo", "1.0.0", tiny_dep});
  ASSERT_TRUE(npm_install(plugin, {}));
  std::ofstream(plugin / kUserFile) << "notes\n";

  AppConfig settings;
  settings.plugin_directory = directory.string();
  settings.install_registry = registry_.url();
  settings.backup_before_update = true;
  const auto update_to = [&](const std::string& version, test::RecordingEventSink& events) {
    UpdateRun update;
    update.settings = settings;
    auto plugins = inventory::scan_product_plugins(directory.string());
    EXPECT_TRUE(plugins && plugins->size() == 1);
    if (plugins && !plugins->empty()) update.plugin = plugins->front();
    update.plugin.latest_version = version;
    update.plugin.download_url = registry_.url() + "/zyq-solo/-/zyq-solo-" + version + ".tgz";
    update.endpoints = test::loopback_endpoints(server_);
    update.npm = npm_;
    return run_plugin_update(update, events);
  };

  // The added dependency is on no registry: the folder stays as it was.
  const Tree before = tree_of(plugin);
  test::RecordingEventSink failing;
  auto failed = update_to("1.2.0", failing);
  ASSERT_FALSE(failed);
  const std::string message = format_updater_error(failed.error());
  EXPECT_TRUE(message.starts_with("其他错误: 新版本新增的依赖 absent-dep@^1.0.0 未能安装，更新已撤销: "))
      << message;
  EXPECT_EQ(tree_of(plugin), before);
  EXPECT_EQ(load_failures(directory, {"./zyq-solo"}), "");

  test::RecordingEventSink events;
  auto updated = update_to("1.1.0", events);
  ASSERT_TRUE(updated) << format_updater_error(updated.error());
  EXPECT_EQ(installed_version(plugin), "1.1.0");
  EXPECT_EQ(installed_version(plugin / "node_modules" / "tiny-dep2"), "1.0.0");
  EXPECT_EQ(test::read_file(plugin / kUserFile), "notes\n");
  EXPECT_EQ(load_failures(directory, {"./zyq-solo"}), "");
}

}  // namespace
}  // namespace zyq::updates
