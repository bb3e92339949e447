// install_bundle run through invoke-command and stopped with SIGKILL at many
// points (right after each journal record, during a backup, while npm runs,
// during the MCP merge), then a second start that repairs what was left:
// the profile (plugins, package.json, lock files) and the MCP file are
// always as before the install or as after it, never a mix, an interrupted
// install is marked "recovered", and neither npm nor its install scripts are
// left running.
//
// CI runs a fixed sample of points; ZYQ_KILL_POINTS=all runs every one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bundles/bundle_packages.h"
#include "bundles/install_journal.h"
#include "bundles/profile_tree.h"
#include "model/app_config.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/stderr_child.h"
#include "support/temp_home.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

enum class Trigger { None, Events, JournalRecords };

struct KillPoint {
  Trigger trigger = Trigger::None;
  int count = 0;  // progress events seen, or journal records written
  std::chrono::microseconds pause{0};

  std::string label() const {
    return std::string(trigger == Trigger::Events ? "event " : "journal record ") + std::to_string(count) + " + " +
           std::to_string(pause.count()) + " us";
  }
};

struct ToolRun {
  int events = 0;
  bool killed = false;
  std::string err;
};

std::size_t line_count(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Runs invoke-command with `args`, stderr collected; kills it at `point`.
ToolRun run_tool(const std::vector<std::string>& args, KillPoint point, const fs::path& journal) {
  const test::StderrChild child = test::start_with_stderr_pipe(args);
  if (child.err == nullptr) return {};
  const pid_t pid = child.pid;
  std::atomic<int> events{0};
  std::string err;
  std::thread reader([&] {
    FILE* in = child.err;
    char* line = nullptr;
    std::size_t size = 0;
    while (::getline(&line, &size, in) > 0) {
      err += line;
      if (std::string_view(line).find("\"bundle_progress\"") != std::string_view::npos) ++events;
    }
    std::free(line);
    std::fclose(in);
  });
  ToolRun run;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const bool reached = (point.trigger == Trigger::Events && events >= point.count) ||
                         (point.trigger == Trigger::JournalRecords &&
                          line_count(journal) >= static_cast<std::size_t>(point.count));
    if (reached) {
      std::this_thread::sleep_for(point.pause);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.killed = true;
      break;
    }
    std::this_thread::sleep_for(200us);
  }
  reader.join();
  run.events = events;
  run.err = std::move(err);
  return run;
}

// Whether a live process (no zombie) passes `test` on its /proc folder.
bool any_process(const std::function<bool(const fs::path&)>& test) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (!test(entry.path())) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    if (!line.empty() && line.find(") Z") == std::string::npos) return true;
  }
  return false;
}

// Whether a process passing `test` still runs `limit` from now: what the
// program started ends with it, within moments. The keeper that ends them
// hears of the program's end only once the kernel has run it, which on a
// loaded machine takes a while after the kill.
bool runs_after(const std::function<bool(const fs::path&)>& test, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (any_process(test)) {
    if (std::chrono::steady_clock::now() >= give_up) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Whether a process whose command line names `needle` still runs `limit`
// from now.
bool naming_after(const std::string& needle, std::chrono::milliseconds limit) {
  return runs_after(
      [&](const fs::path& process) {
        std::ifstream in(process / "cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string cmdline = text.str();
        std::ranges::replace(cmdline, '\0', ' ');
        return cmdline.find(needle) != std::string::npos;
      },
      limit);
}

// Whether a process working in `folder` or below (npm runs install scripts
// in the package's folder) still runs `limit` from now.
bool works_in_after(const fs::path& folder, std::chrono::milliseconds limit) {
  return runs_after(
      [&](const fs::path& process) {
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(process / "cwd", ec);
        return !ec && cwd.string().starts_with(folder.string());
      },
      limit);
}

class BundleKillPoints : public testing::Test {
 protected:
  BundleKillPoints() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    bundles_test::publish_bundle_packages(registry_, home_.root() / "packages");
    bundles_test::make_profile_before(registry_, home_.path("profile-before"));
    const json bundle = {{"id", "kill"},
                         {"name", "Kill"},
                         {"plugins", {{{"pluginRef", "zyq-good"}}, {{"pluginRef", "@zyq-test/other"}}, {{"pluginRef", "zyq-slow"}}}},
                         {"mcpServers", {{{"serverId", "added"}, {"name", "A"}, {"command", "node"}, {"args", {"s.js"}}}}}};
    api_.route("GET", "/api/bundle", test::FakeReply{200, {{"Content-Type", "application/json"}}, bundle.dump()});
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ZYQ_API_BASE", api_.base_url()},
             {"ZYQ_NPM_REGISTRY_URL", registry_.url()},
             {"ZYQ_NPM_DOWNLOADS_BASE", api_.base_url()},
             {"ZYQ_COMMUNITY_BASE", api_.base_url() + "/community"},
             {"ZYQ_GITHUB_API_BASE", api_.base_url() + "/github"},
             {"ZYQ_MCP_PATH", home_.path("home/.zyq/zyq-mcp.json").string()},
             {"ZYQ_BUNDLES_CACHE", home_.path("bundles.json").string()}}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    AppConfig settings;
    settings.plugin_directory = profile().string();
    settings.install_registry = registry_.url();
    settings.auto_check_updates = false;
    EXPECT_TRUE(save_config(settings));
  }

  fs::path profile() const { return home_.path("profile"); }

  void reset() {
    bundles_test::copy_tree_over(home_.path("profile-before"), profile());
    home_.write("home/.zyq/zyq-mcp.json", R"({"mcpServers":{"mine":{"command":"x","args":[]}}})");
  }

  std::string mcp_file() const { return home_.read("home/.zyq/zyq-mcp.json"); }

  ToolRun install(KillPoint point = {}) {
    return run_tool({INVOKE_COMMAND, "install_bundle", R"({"id":"kill"})"}, point, journal_path(profile()));
  }
  // A second start of the program: its set-up repairs, the command is idle.
  ToolRun restart() { return run_tool({INVOKE_COMMAND, "is_cancelled", R"({"taskId":"x"})"}, {}, {}); }

  std::vector<std::string> journal_results() const {
    std::vector<std::string> results;
    std::ifstream in(journal_path(profile()));
    for (std::string line; std::getline(in, line);) results.push_back(json::parse(line)["result"]);
    return results;
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  test::FakeHttpServer api_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(BundleKillPoints, TheProfileIsAsBeforeOrAsInstalledAfterEveryKill) {
  reset();
  const auto before = bundles_test::profile_tree(profile());
  const std::string mcp_before = mcp_file();
  const ToolRun full = install();
  ASSERT_FALSE(full.killed);
  ASSERT_EQ(journal_results(), (std::vector<std::string>{"running", "running", "running", "running", "committed"}))
      << full.err;
  const auto installed = bundles_test::profile_tree(profile());
  const std::string mcp_installed = mcp_file();
  ASSERT_NE(installed, before);
  ASSERT_NE(mcp_installed, mcp_before);
  const int records = 5;

  const char* sweep = std::getenv("ZYQ_KILL_POINTS");
  const bool all = sweep != nullptr && std::string_view(sweep) == "all";
  std::vector<KillPoint> points;
  if (all) {
    for (int event = 1; event <= full.events; ++event) {
      for (auto pause : {0us, 500us, 5000us, 50'000us, 400'000us, 1'200'000us}) {
        points.push_back({Trigger::Events, event, pause});
      }
    }
    for (int record = 1; record <= records; ++record) {
      for (auto pause : {0us, 200us, 2000us}) points.push_back({Trigger::JournalRecords, record, pause});
    }
  } else {
    points = {
        {Trigger::JournalRecords, 1, 0us},         // planned, before the backups
        {Trigger::Events, 2, 0us},                 // backing up zyq-good
        {Trigger::JournalRecords, 2, 0us},         // npm starting on zyq-good
        {Trigger::Events, 7, 400'000us},           // npm running zyq-slow's install script
        {Trigger::Events, 9, 0us},                 // verifying, before the "committed" record
        {Trigger::JournalRecords, records, 0us},   // committed, merging the MCP servers
    };
  }

  int held = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("killed at " + point.label());
    reset();
    fs::remove_all(profile() / ".updater_backups");
    install(point);
    const bool npm_left = naming_after(profile().string(), 2s);
    const bool script_left = works_in_after(profile() / "node_modules", 2s);
    const ToolRun again = restart();
    const auto now = bundles_test::profile_tree(profile());
    const std::string mcp_now = mcp_file();
    const auto results = journal_results();
    const bool as_before = now == before && mcp_now == mcp_before;
    // The MCP servers are merged after the install has committed.
    const bool as_installed = now == installed && (mcp_now == mcp_installed || mcp_now == mcp_before);
    EXPECT_TRUE(as_before || as_installed) << "a mix of before and after\n" << again.err;
    EXPECT_FALSE(npm_left) << "npm outlived the program";
    EXPECT_FALSE(script_left) << "npm's install script outlived the program";
    if (as_before && !results.empty()) {
      EXPECT_EQ(results.back(), "recovered") << again.err;
      EXPECT_NE(again.err.find("[half-installed] 检测到"), std::string::npos) << again.err;
    }
    if (as_installed && now != before) {
      EXPECT_EQ(results.back(), "committed");
    }
    if ((as_before || as_installed) && !npm_left && !script_left) ++held;
  }
  std::printf("bundle install kill points held: %d of %zu\n", held, points.size());
  RecordProperty("kill_points_held", held);
}

}  // namespace
}  // namespace zyq::bundles
