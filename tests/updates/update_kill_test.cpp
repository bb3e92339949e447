// update_plugin run through invoke-command and stopped with SIGKILL at many
// points of its progress leaves the plugin folder the old tree or the new
// one, never a mix. The points are the moments each progress event is seen,
// each followed by a short pause or none; a fixed sample runs by default,
// ZYQ_KILL_POINTS=all runs every one. A plain folder's update, whose
// install scripts run after the new tree is in place, is swept the same
// way: after the next start the plugin loads, old or new.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/stderr_child.h"
#include "support/temp_home.h"
#include "updates/offered_update.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

struct KillPoint {
  int event = 0;  // kill once this many progress events were seen (0: never)
  std::chrono::microseconds pause{0};
};

struct Outcome {
  int events = 0;
  bool killed = false;
  int exit_code = -1;
  std::vector<std::string> lines;  // the progress events seen, in order
};

Outcome run_update(const std::vector<std::string>& args, KillPoint point) {
  const test::StderrChild child = test::start_with_stderr_pipe(args);
  if (child.err == nullptr) return {};
  const pid_t pid = child.pid;
  FILE* err = child.err;
  Outcome outcome;
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, err) > 0) {
    if (std::string_view(line).find("\"update_progress\"") == std::string_view::npos) continue;
    ++outcome.events;
    outcome.lines.emplace_back(line);
    if (point.event == outcome.events) {
      std::this_thread::sleep_for(point.pause);
      ::kill(pid, SIGKILL);
      outcome.killed = true;
      break;
    }
  }
  std::free(line);
  std::fclose(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A run that had already ended when the signal came was not cut short.
  outcome.killed = outcome.killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return outcome;
}

// Runs the tool to its end and gives what it wrote on standard output.
std::string output_of(const std::vector<std::string>& args) {
  const test::StderrChild child = test::start_with_pipe(args, STDOUT_FILENO, STDERR_FILENO);
  if (child.err == nullptr) return {};
  std::string out;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, child.err)) > 0;) out.append(block, got);
  std::fclose(child.err);
  ::waitpid(child.pid, nullptr, 0);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

bool every_kill_point() {
  const char* chosen = std::getenv("ZYQ_KILL_POINTS");
  return chosen != nullptr && std::string_view(chosen) == "all";
}

class UpdateKillPoints : public testing::Test {
 protected:
  UpdateKillPoints() {
    std::vector<test::ArchiveEntry> entries;
    for (int i = 0; i < 40; ++i) {
      entries.push_back(test::file_entry("package/lib/new-" + std::to_string(i) + ".js", test::noise(4096, i + 1)));
      entries.push_back(test::file_entry("package/shared/" + std::to_string(i) + ".txt", "new " + std::to_string(i)));
    }
    entries.push_back(test::file_entry("package/package.json", R"({"name":"zyq-x","version":"2.0.0"})"));
    tgz_ = test::tgz_bytes(entries);
    // Many small pieces: many download events to stop at.
    updates_test::offer_update(server_, "zyq-x", "2.0.0", "/dl/x.tgz", tgz_,
                               test::FakeReply{.body = tgz_, .trickle_bytes = tgz_.size() / 12 + 1,
                                               .trickle_pause = std::chrono::milliseconds(2)});
    env_ = updates_test::endpoints_at(server_);
  }

  void write_old_tree() {
    fs::remove_all(home_.path("plugins"));
    home_.write("plugins/package.json", R"({"name":"profile","version":"1.0.0"})");
    home_.write("plugins/node_modules/zyq-x/package.json", R"({"name":"zyq-x","version":"1.0.0"})");
    home_.write("plugins/node_modules/zyq-x/plugin.manifest.json",
                R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})");
    for (int i = 0; i < 40; ++i) {
      home_.write("plugins/node_modules/zyq-x/lib/old-" + std::to_string(i) + ".js", "old " + std::to_string(i));
      home_.write("plugins/node_modules/zyq-x/shared/" + std::to_string(i) + ".txt", "old " + std::to_string(i));
    }
  }

  std::vector<std::string> args() const {
    return {INVOKE_COMMAND, "scan_plugins", nlohmann::json{{"directory", home_.path("plugins").string()}}.dump(),
            "check_updates", "{}", "update_plugin", R"({"pluginId":"zyq-x","force":true})"};
  }

  fs::path folder() const { return home_.path("plugins/node_modules/zyq-x"); }

  // The next start, then a scan of the plugin folder: the scan lists the
  // plugin once, at its own place, and nothing is left behind.
  void expect_a_later_start_to_find_one_plugin_and_no_leftovers() {
    const std::string out = output_of(
        {INVOKE_COMMAND, "scan_plugins", nlohmann::json{{"directory", home_.path("plugins").string()}}.dump()});
    const nlohmann::json listed = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(listed.is_array()) << out;
    int records = 0;
    for (const auto& plugin : listed) {
      if (plugin["manifest"].value("id", "") != "zyq-x") continue;
      ++records;
      EXPECT_EQ(plugin.value("install_path", ""), folder().string());
    }
    EXPECT_EQ(records, 1) << out;
    expect_nothing_left_behind();
  }

  // Nothing of ours beside the plugin, among the backups or in the
  // temporary folder.
  void expect_nothing_left_behind() {
    for (const std::string& name : names_in(home_.path("plugins"))) {
      EXPECT_TRUE(name == "package.json" || name == "node_modules" || name == ".updater_backups") << name;
    }
    EXPECT_EQ(names_in(home_.path("plugins/node_modules")), std::vector<std::string>{"zyq-x"});
    for (const std::string& name : names_in(home_.path("plugins/.updater_backups"))) {
      EXPECT_FALSE(name.starts_with(".partial-")) << name;
    }
    for (const std::string& name : names_in(home_.tmp_dir())) EXPECT_FALSE(name.starts_with("zyq_update_")) << name;
  }

  test::TempHome home_;
  test::FakeHttpServer server_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  std::string tgz_;
};

TEST_F(UpdateKillPoints, ThePluginFolderIsOldOrNewAtEveryKillPoint) {
  write_old_tree();
  const Tree old_tree = tree_of(folder());
  const Outcome full = run_update(args(), {});
  ASSERT_EQ(full.exit_code, 0);
  const Tree new_tree = tree_of(folder());
  ASSERT_NE(new_tree, old_tree);
  ASSERT_GT(full.events, 10);
  expect_nothing_left_behind();

  const bool all = every_kill_point();
  std::vector<KillPoint> points;
  for (int event = 1; event <= full.events; ++event) {
    for (int pause_us : {0, 300, 3000}) {
      if (all || event == 1 || event == full.events - 1 || event == full.events - 2 || event % 5 == 0) {
        points.push_back({event, std::chrono::microseconds(pause_us)});
      }
    }
  }
  int held = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("killed after event " + std::to_string(point.event) + " + " + std::to_string(point.pause.count()) + " us");
    write_old_tree();
    const Outcome cut = run_update(args(), point);
    // After one of the last two events the run may end within the pause
    // before the kill lands; the folder must hold all the same.
    if (point.event < full.events - 2) EXPECT_TRUE(cut.killed) << "the run ended before the kill";
    const Tree now = tree_of(folder());
    EXPECT_TRUE(now == old_tree || now == new_tree) << "a mix of old and new";
    if (now == old_tree || now == new_tree) ++held;
    expect_a_later_start_to_find_one_plugin_and_no_leftovers();
    EXPECT_EQ(tree_of(folder()), now) << "the next start changed the plugin";
  }
  std::printf("update_plugin kill points held: %d of %zu\n", held, points.size());
  RecordProperty("kill_points_held", held);
}

// A plugin in a plain plugin folder that keeps its dependencies in its own
// node_modules, updated with backups off to a version that adds a
// dependency with a slow install script and has a slow install script of
// its own that builds the file its index.js loads.
class PlainFolderKillPoints : public testing::Test {
 protected:
  PlainFolderKillPoints() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    env_.push_back(std::make_unique<test::ScopedEnv>("npm_config_registry", registry_.url()));
    env_.push_back(std::make_unique<test::ScopedEnv>("NPM_CONFIG_REGISTRY", std::nullopt));
    publish("tiny-dep", "", "");
    publish("slow-dep",
            R"js(node -e "setTimeout(() => require('fs').writeFileSync('ready.js', 'module.exports = 1;'), 600)")js",
            "require('./ready.js');\n");
    const std::string slow_build =
        R"js(node -e "setTimeout(() => require('fs').writeFileSync('built.js', 'module.exports = 1;'), 600)")js";
    const nlohmann::json package = {{"name", "zyq-grow"},
                                    {"version", "1.1.0"},
                                    {"main", "index.js"},
                                    {"dependencies", {{"tiny-dep", "^1.0.0"}, {"slow-dep", "^1.0.0"}}},
                                    {"scripts", {{"install", slow_build}}}};
    tgz_ = test::tgz_bytes({test::file_entry("package/package.json", package.dump()),
                            test::file_entry("package/index.js",
                                             "require('./built.js');\nrequire('slow-dep');\nmodule.exports = 'new';\n")});
    updates_test::offer_update(server_, "zyq-grow", "1.1.0", "/dl/grow.tgz", tgz_, test::FakeReply{.body = tgz_});
    for (auto& value : updates_test::endpoints_at(server_)) env_.push_back(std::move(value));
    home_.write("home/.zyq/plugin-updater-config.json",
                nlohmann::json{{"proxy_base_url", ""},
                               {"plugin_directory", home_.path("plugins").string()},
                               {"install_registry", registry_.url()},
                               {"auto_check_updates", false},
                               {"backup_before_update", false}}
                    .dump());
    make_pristine();
  }

  // `script` is the package's install script and `index` what its index.js
  // adds; packages are published at 1.0.0.
  void publish(const std::string& name, const std::string& script, const std::string& index) {
    nlohmann::json package = {{"name", name}, {"version", "1.0.0"}, {"main", "index.js"}};
    if (!script.empty()) package["scripts"] = {{"postinstall", script}};
    home_.write("packages/" + name + "/package.json", package.dump());
    home_.write("packages/" + name + "/index.js", index + "module.exports = '" + name + "';\n");
    registry_.publish(home_.path("packages/" + name));
  }

  // The old version as its user installed it: `npm install` in its folder.
  void make_pristine() {
    home_.write("pristine/zyq-grow/package.json",
                R"({"name": "zyq-grow", "version": "1.0.0", "main": "index.js", "dependencies": {"tiny-dep": "^1.0.0"}})");
    home_.write("pristine/zyq-grow/index.js", "require('tiny-dep');\nmodule.exports = 'old';\n");
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"install", "--no-audit", "--no-fund", "--registry", registry_.url()},
                                    .working_dir = home_.path("pristine/zyq-grow"),
                                    .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  }

  void write_old_tree() const {
    fs::remove_all(home_.path("plugins"));
    fs::create_directories(home_.path("plugins"));
    fs::copy(home_.path("pristine"), home_.path("plugins"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  std::vector<std::string> args() const {
    return {INVOKE_COMMAND, "scan_plugins", nlohmann::json{{"directory", home_.path("plugins").string()}}.dump(),
            "check_updates", "{}", "update_plugin", R"({"pluginId":"zyq-grow","force":true})"};
  }

  fs::path folder() const { return home_.path("plugins/zyq-grow"); }

  // What loading the plugin gives ("old" or "new"), or node's complaint.
  std::string loaded() const {
    auto ran = platform::run_child({.program = "node",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {"-e", "process.stdout.write(require(process.argv[1]))", folder().string()},
                                    .working_dir = home_.path("plugins"),
                                    .time_limit = std::chrono::seconds(60)});
    if (!ran) return "node did not start";
    return ran->status.succeeded() ? ran->out : ran->err;
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  test::FakeHttpServer server_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  std::string tgz_;
};

// Killed at any point, and the next start run, the folder holds the old
// version or the new one whole, the plugin loads, and nothing of the
// update is left beside it. By default only the moments around the npm
// steps are tried, with pauses that land inside the install scripts.
TEST_F(PlainFolderKillPoints, ThePluginLoadsOldOrNewAfterAKillAndTheNextStart) {
  write_old_tree();
  const Tree old_tree = tree_of(folder());
  ASSERT_EQ(loaded(), "old");
  const Outcome full = run_update(args(), {});
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_EQ(loaded(), "new");
  const Tree new_tree = tree_of(folder());

  std::vector<KillPoint> points;
  for (int event = 1; event <= full.events; ++event) {
    const bool npm_step = full.lines[event - 1].find("npm") != std::string::npos;
    for (int pause_ms : {0, 300, 900}) {
      if (every_kill_point() || (npm_step && (pause_ms != 0 || event == full.events - 1))) {
        points.push_back({event, std::chrono::milliseconds(pause_ms)});
      }
    }
  }
  int landed = 0;
  int undone = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("killed after event " + std::to_string(point.event) + " + " +
                 std::to_string(point.pause.count() / 1000) + " ms");
    write_old_tree();
    run_update(args(), point);
    // The program's npm may outlive it for a moment.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    output_of({INVOKE_COMMAND, "scan_plugins", nlohmann::json{{"directory", home_.path("plugins").string()}}.dump()});
    const Tree now = tree_of(folder());
    EXPECT_TRUE(now == old_tree || now == new_tree) << "a mix of old and new";
    const std::string version = loaded();
    EXPECT_TRUE(version == "old" || version == "new") << version;
    ++(version == "new" ? landed : undone);
    // Killed while the new version's scripts wrote into its folder, nothing
    // tells their files from ones the plugin wrote after: the start keeps
    // that folder, the new version's tree, aside beside the plugin.
    std::vector<std::string> beside = names_in(home_.path("plugins"));
    const auto kept_aside = std::erase_if(beside, [&](const std::string& name) {
      if (!name.starts_with(".zyq-grow.update-kept-")) return false;
      EXPECT_NE(updates_test::file_content(home_.path("plugins") / name / "package.json").find("\"1.1.0\""),
                std::string::npos);
      return true;
    });
    EXPECT_LE(kept_aside, 1u);
    if (kept_aside != 0) EXPECT_EQ(version, "old");
    EXPECT_EQ(beside, std::vector<std::string>{"zyq-grow"});
    for (const std::string& name : names_in(home_.tmp_dir())) EXPECT_FALSE(name.starts_with("zyq_update_")) << name;
  }
  std::printf("plain folder kill points: %d landed, %d undone, of %zu\n", landed, undone, points.size());
}

// Killed inside the plugin's own install script, then the plugin saves data
// into its folder before the next start: the start puts the old version
// back and keeps the folder with the data beside it, under a name of ours
// the scan never lists. A plain folder and one at a profile's top alike.
TEST_F(PlainFolderKillPoints, DataSavedIntoTheFolderAfterAKillIsKeptAside) {
  for (const bool in_profile : {false, true}) {
    SCOPED_TRACE(in_profile ? "at a profile's top" : "in a plain folder");
    const auto write_tree = [&] {
      write_old_tree();
      if (in_profile) home_.write("plugins/package.json", R"({"name":"profile","version":"1.0.0","private":true})");
    };
    write_tree();
    const Outcome full = run_update(args(), {});
    ASSERT_EQ(full.exit_code, 0);
    const auto own_script = std::ranges::find_if(
        full.lines, [](const std::string& line) { return line.find("运行插件的安装脚本") != std::string::npos; });
    ASSERT_NE(own_script, full.lines.end());

    write_tree();
    const Outcome cut =
        run_update(args(), {static_cast<int>(own_script - full.lines.begin()) + 1, std::chrono::milliseconds(300)});
    ASSERT_TRUE(cut.killed);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::ofstream(folder() / "saved.json") << R"({"notes":1})";
    output_of({INVOKE_COMMAND, "scan_plugins", nlohmann::json{{"directory", home_.path("plugins").string()}}.dump()});

    EXPECT_EQ(loaded(), "old");
    EXPECT_FALSE(fs::exists(folder() / "saved.json"));
    std::vector<std::string> aside = names_in(home_.path("plugins"));
    std::erase_if(aside, [](const std::string& name) { return !name.starts_with(".zyq-grow.update-kept-"); });
    ASSERT_EQ(aside.size(), 1u) << testing::PrintToString(names_in(home_.path("plugins")));
    EXPECT_EQ(updates_test::file_content(home_.path("plugins") / aside[0] / "saved.json"), R"({"notes":1})");
    EXPECT_FALSE(fs::exists(home_.path("plugins/.zyq-grow.update-old")));
  }
}

}  // namespace
}  // namespace zyq::updates
