// install_plugin, a bundle of two plugins and snapshot_apply of two plugins
// run through invoke-command with real npm and a registry, in a profile that
// also holds a plugin copied in by hand (with a file of the user's data)
// which npm prunes, and stopped with SIGKILL at moments the disk shows:
// while the undo copy is made, while npm runs, while npm deletes the plugin
// copied in by hand, which it retired, once npm has written its
// files, while what npm took is backed up, and while the copy is cleaned
// up. After the next start the profile is wholly as before a step or as
// after it (npm's three files byte for byte, node_modules' packages and
// versions), every package at its top loads, `npm ls` exits 0 and finds no
// problem that state did not have, no undo copy is left, and the plugin
// copied in by hand is in its place or in a listed backup with its data.
//
// CI runs a fixed sample of moments; ZYQ_KILL_POINTS=all many more.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder_tools/backups.h"
#include "inventory/own_work_names.h"
#include "platform/child_process.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/stderr_child.h"
#include "support/temp_home.h"
#include "updates/records_kill_points.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using updates_test::json_file;
using updates_test::names_in;
using updates_test::run_cut;

constexpr std::string_view kHandPlugin = "zyq-hand";
constexpr std::string_view kUserData = R"({"notes":"kept by the user"})";
// Enough files in the plugin copied in by hand that copying node_modules,
// backing the plugin up and removing the copy each take a while to stop in.
constexpr int kHandFiles = 1500;

// A file as it stands: npm writes its lock file anew at the end of a run.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return Stamp{info.st_dev, info.st_ino, info.st_size,
               std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// What a look at the profile shows of an npm run of ours.
struct Look {
  bool copy = false;     // an undo copy stands at the profile's top
  bool journal = false;  // and has its journal: npm may run
  std::vector<std::string> packages;  // the names at node_modules' top
  std::optional<Stamp> lock;
  // A backup of the plugin copied in by hand is begun or made (the bundle's
  // backup of npm's files, begun before the copy, is not one).
  bool backing_up = false;
  // A bundle's run has recorded itself as installed.
  bool committed = false;
  // npm has begun deleting the plugin copied in by hand, which it retired
  // under a hidden name.
  bool deleting_retired = false;
};

// The result of the last record of the profile's bundle journal; empty
// without one.
std::string last_bundle_result(const fs::path& profile) {
  std::ifstream journal(profile / inventory::kBackupFolderName / "bundle_installs.json");
  std::string last;
  for (std::string line; std::getline(journal, line);) {
    if (!line.empty()) last = line;
  }
  const Json record = Json::parse(last, nullptr, false);
  return record.is_object() ? record.value("result", "") : "";
}

Look look_at(const fs::path& profile) {
  Look look;
  for (const std::string& name : names_in(profile)) {
    if (!name.starts_with(inventory::kNpmStagePrefix)) continue;
    look.copy = true;
    std::error_code ec;
    look.journal = look.journal || fs::exists(profile / name / "undo-journal.json", ec);
  }
  for (const std::string& name : names_in(profile / "node_modules")) {
    if (!name.starts_with('.')) look.packages.push_back(name);
  }
  for (const std::string& name : names_in(profile / "node_modules")) {
    if (!name.starts_with("." + std::string(kHandPlugin) + "-")) continue;
    const fs::path retired = profile / "node_modules" / name;
    const std::vector<std::string> entries = names_in(retired);
    look.deleting_retired = look.deleting_retired || entries.size() < 4 || names_in(retired / "assets").size() < kHandFiles;
  }
  look.lock = stamp_of(profile / "package-lock.json");
  look.committed = last_bundle_result(profile) == "committed";
  for (const std::string& name : names_in(profile / inventory::kBackupFolderName)) {
    look.backing_up = look.backing_up || (name.starts_with(inventory::kPartialBackupPrefix) && !name.contains("profile")) ||
                      name.starts_with(kHandPlugin);
  }
  return look;
}

// The moments of a run the disk shows, each reached only after the one
// before it.
enum class Moment { copying, npm_running, unpacking, deleting_retired, npm_done, backing_up, committed, cleaning_up };

std::string moment_name(Moment moment) {
  switch (moment) {
    case Moment::copying: return "making the undo copy";
    case Moment::npm_running: return "npm running";
    case Moment::unpacking: return "npm unpacking";
    case Moment::deleting_retired: return "npm deleting what it retired";
    case Moment::npm_done: return "npm's files written";
    case Moment::backing_up: return "backing up what npm took";
    case Moment::committed: return "the bundle recorded as installed";
    case Moment::cleaning_up: return "cleaning up";
  }
  return "";
}

bool reached(Moment moment, const Look& at_last_mark, const Look& now) {
  switch (moment) {
    case Moment::copying: return now.copy;
    case Moment::npm_running: return now.journal;
    // npm makes the folders of the packages it adds, then fills them.
    case Moment::unpacking:
      return std::ranges::any_of(now.packages, [&](const std::string& name) {
        return std::ranges::find(at_last_mark.packages, name) == at_last_mark.packages.end();
      });
    case Moment::deleting_retired: return now.deleting_retired;
    case Moment::npm_done: return now.lock != at_last_mark.lock;
    case Moment::backing_up: return now.backing_up;
    case Moment::committed: return now.committed;
    case Moment::cleaning_up: return !now.journal;
  }
  return false;
}

// A kill `delay` after the `mark`-th moment was reached.
struct KillPoint {
  std::size_t mark = 0;
  std::chrono::microseconds delay{0};
};

struct Watched {
  bool killed = false;
  int exit_code = -1;
  std::string out;
  // When each moment was reached.
  std::vector<std::optional<Clock::time_point>> reached;
  Clock::time_point ended;
  // How many moments had been reached when the kill came.
  std::size_t landed = 0;
};

// Runs `args`, looking at `profile` all the while for `marks`, and kills
// the run at `kill`.
Watched run_watched(const std::vector<std::string>& args, const fs::path& profile, const std::vector<Moment>& marks,
                    std::optional<KillPoint> kill) {
  Watched watched;
  watched.reached.resize(marks.size());
  const test::StderrChild child = test::start_with_pipe(args, STDOUT_FILENO, STDERR_FILENO);
  if (child.err == nullptr) return watched;
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    std::size_t next = 0;
    Look at_last_mark = look_at(profile);
    while (!ended) {
      const Look now = look_at(profile);
      const Clock::time_point at = Clock::now();
      while (next < marks.size() && reached(marks[next], at_last_mark, now)) {
        watched.reached[next++] = at;
        at_last_mark = now;
      }
      if (kill && next > kill->mark && at >= *watched.reached[kill->mark] + kill->delay) {
        ::kill(child.pid, SIGKILL);
        watched.killed = true;
        watched.landed = next;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, child.err) > 0) watched.out += line;
  std::free(line);
  std::fclose(child.err);
  watched.ended = Clock::now();
  ended = true;
  watcher.join();
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  watched.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  watched.killed = watched.killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return watched;
}

// The moments to kill at: within each phase between two moments (the last
// up to the run's end) as a full run measured it, at a fixed sample of
// places, or at many with ZYQ_KILL_POINTS=all.
std::vector<KillPoint> kill_points(const Watched& full, const std::vector<std::pair<std::size_t, double>>& sample) {
  std::vector<std::chrono::microseconds> phases;
  for (std::size_t i = 0; i < full.reached.size(); ++i) {
    const Clock::time_point end = i + 1 < full.reached.size() ? *full.reached[i + 1] : full.ended;
    phases.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - *full.reached[i]));
  }
  const auto at = [&](std::size_t mark, double fraction) {
    return KillPoint{mark, std::chrono::microseconds(static_cast<long>(phases[mark].count() * fraction))};
  };
  std::vector<KillPoint> points;
  const char* choice = std::getenv("ZYQ_KILL_POINTS");
  if (choice != nullptr && std::string_view(choice) == "all") {
    constexpr int kPerPhase = 8;
    for (std::size_t mark = 0; mark < phases.size(); ++mark) {
      for (int i = 0; i < kPerPhase; ++i) points.push_back(at(mark, double(i) / kPerPhase));
    }
    return points;
  }
  for (const auto& [mark, fraction] : sample) points.push_back(at(mark, fraction));
  return points;
}

// What a step leaves of npm's in the profile: its three files, byte for
// byte (none where absent), and every package of node_modules with its
// version, by where it lies.
struct NpmState {
  std::map<std::string, std::optional<std::string>> files;
  std::vector<std::string> packages;
  bool operator==(const NpmState&) const = default;
};

void list_packages(const fs::path& modules, const fs::path& profile, std::vector<std::string>& packages) {
  for (const std::string& name : names_in(modules)) {
    if (name.starts_with('.')) continue;
    std::vector<fs::path> folders = {modules / name};
    if (name.starts_with('@')) {
      folders.clear();
      for (const std::string& inner : names_in(modules / name)) folders.push_back(modules / name / inner);
    }
    for (const fs::path& folder : folders) {
      const Json package = json_file(folder / "package.json");
      const std::string relative = folder.lexically_relative(profile).generic_string();
      packages.push_back(package.is_object() && package.contains("name") && package.contains("version")
                             ? relative + " " + package["name"].get<std::string>() + "@" +
                                   package["version"].get<std::string>()
                             : relative + " (no package.json)");
      list_packages(folder / "node_modules", profile, packages);
    }
  }
}

NpmState npm_state_of(const fs::path& profile) {
  NpmState state;
  for (const char* name : {"package.json", "package-lock.json", "npm-shrinkwrap.json"}) {
    std::error_code ec;
    state.files[name] = fs::exists(profile / name, ec) ? std::optional(test::read_file(profile / name)) : std::nullopt;
  }
  list_packages(profile / "node_modules", profile, state.packages);
  std::ranges::sort(state.packages);
  return state;
}

// How `now` differs from `state`, for a failure's message.
std::string difference(const NpmState& now, const NpmState& state) {
  std::string text;
  for (const auto& [name, content] : now.files) {
    if (content != state.files.at(name)) text += " " + name + " differs;";
  }
  for (const std::string& package : now.packages) {
    if (std::ranges::find(state.packages, package) == state.packages.end()) text += " added " + package + ";";
  }
  for (const std::string& package : state.packages) {
    if (std::ranges::find(now.packages, package) == now.packages.end()) text += " missing " + package + ";";
  }
  return text.empty() ? " none" : text;
}

platform::ChildOutcome run_in(const fs::path& profile, const std::string& program,
                              const std::vector<std::string>& arguments) {
  auto ran = platform::run_child({.program = program,
                                  .lookup = platform::ProgramLookup::SearchPath,
                                  .arguments = arguments,
                                  .working_dir = profile,
                                  .time_limit = std::chrono::seconds(120)});
  if (ran) return std::move(*ran);
  return {.status = {.code = 127}, .err = program + " did not start: " + ran.error().message()};
}

// What `npm ls` finds wrong in the profile; its exit status must be 0.
std::vector<std::string> npm_ls_problems(const fs::path& profile) {
  const auto listed = run_in(profile, "npm", {"ls", "--all", "--json"});
  EXPECT_TRUE(listed.status.succeeded()) << listed.out << listed.err;
  const Json tree = Json::parse(listed.out, nullptr, false);
  std::vector<std::string> problems;
  if (tree.is_object() && tree.contains("problems")) problems = tree["problems"].get<std::vector<std::string>>();
  std::ranges::sort(problems);
  return problems;
}

// Kills a run of ours; what it wrote on its watched stream until then, and
// whether it ended killed.
struct KilledRun {
  std::string out;
  bool killed = false;
};
KilledRun kill_run(const test::StderrChild& child) {
  ::kill(child.pid, SIGKILL);
  KilledRun run;
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, child.err) > 0) run.out += line;
  std::free(line);
  std::fclose(child.err);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  run.killed = WIFSIGNALED(status);
  return run;
}

// A step's outcome that a killed run may end in.
struct Allowed {
  std::string name;
  NpmState state;
  std::vector<std::string> problems;
};

class NpmRunKillPoints : public updates_test::RecordsKillPoints {
 protected:
  NpmRunKillPoints() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      npm_env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    // npm stays on this registry, and the bundle's plan asks it for each
    // plugin's latest version.
    npm_env_.push_back(std::make_unique<test::ScopedEnv>("npm_config_registry", registry_.url()));
    npm_env_.push_back(std::make_unique<test::ScopedEnv>("NPM_CONFIG_REGISTRY", std::nullopt));
    npm_env_.push_back(std::make_unique<test::ScopedEnv>("ZYQ_NPM_REGISTRY_URL", registry_.url()));
    publish("zyq-base", Json::object(), "");
    publish("a-dep", Json::object(), "");
    publish("b-dep", Json::object(), "");
    // npm has unpacked zyq-a and its dependency, and not yet written its
    // files, while the install script runs.
    publish("zyq-a", {{"a-dep", "^1.0.0"}}, R"js(node -e "setTimeout(() => {}, 800)")js");
    publish("zyq-b", {{"b-dep", "^1.0.0"}}, "");
    make_pristine();
    server_.route("GET", "/api/bundle",
                  test::json_reply(Json{{"id", "two"},
                                        {"name", "Two"},
                                        {"plugins", {{{"pluginRef", "zyq-a"}}, {{"pluginRef", "zyq-b"}}}}}
                                       .dump()));
    home_.write("home/.zyq/plugin-updater-config.json", Json{{"proxy_base_url", ""},
                                                              {"plugin_directory", profile().string()},
                                                              {"install_registry", registry_.url()},
                                                              {"auto_check_updates", false},
                                                              {"backup_before_update", true}}
                                                             .dump());
  }

  void publish(const std::string& name, const Json& dependencies, const std::string& install_script,
               const std::string& version = "1.0.0") {
    const std::string folder = "packages/" + name + "@" + version;
    Json package = {{"name", name}, {"version", version}, {"main", "index.js"}, {"dependencies", dependencies}};
    if (!install_script.empty()) package["scripts"] = {{"install", install_script}};
    home_.write(folder + "/package.json", package.dump());
    std::string script;
    for (const auto& [dependency, range] : dependencies.items()) script += "require('" + dependency + "');\n";
    home_.write(folder + "/index.js", script + "module.exports = '" + name + "';\n");
    registry_.publish(home_.path(folder));
  }

  fs::path pristine() const { return home_.path("pristine"); }

  // A profile as npm installed zyq-base, with a plugin copied into
  // node_modules by hand that npm's files do not name.
  void make_pristine() {
    home_.write("pristine/package.json", R"({"name": "profile", "version": "1.0.0", "private": true})");
    const auto installed =
        run_in(pristine(), "npm", {"install", "zyq-base@1.0.0", "--no-audit", "--no-fund", "--registry", registry_.url()});
    ASSERT_TRUE(installed.status.succeeded()) << installed.err;
    const std::string hand = "pristine/node_modules/" + std::string(kHandPlugin);
    home_.write(hand + "/package.json", Json{{"name", kHandPlugin}, {"version", "0.3.0"}, {"main", "index.js"}}.dump());
    home_.write(hand + "/index.js", "module.exports = 'hand';\n");
    home_.write(hand + "/user-data.json", kUserData);
    for (int i = 0; i < kHandFiles; ++i) home_.write(hand + "/assets/a-" + std::to_string(i) + ".txt", std::string(256, 'x'));
  }

  void prepare() const {
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    fs::copy(pristine(), profile(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // The plugin copied in by hand is in its place with the user's data, or
  // in a listed backup with it.
  bool hand_plugin_kept() const {
    const std::string data = "user-data.json";
    if (test::read_file(profile() / "node_modules" / kHandPlugin / data) == kUserData) return true;
    const auto backups = folder_tools::list_backup_folder(profile() / inventory::kBackupFolderName);
    return backups && std::ranges::any_of(*backups, [&](const BackupEntry& backup) {
             return backup.name.starts_with(kHandPlugin) && test::read_file(fs::path(backup.path) / data) == kUserData;
           });
  }

  Allowed allowed(const std::string& name) const {
    return {name, npm_state_of(profile()), npm_ls_problems(profile())};
  }

  // Every package at node_modules' top loads in the profile.
  void expect_packages_load(const NpmState& state) const {
    Json names = Json::array();
    for (const std::string& package : state.packages) {
      const std::string relative = package.substr(0, package.find(' '));
      const std::string name = relative.substr(std::string("node_modules/").size());
      if (!name.contains("/node_modules/")) names.push_back(name);
    }
    const auto loaded = run_in(profile(), "node",
                               {"-e",
                                "for (const name of JSON.parse(process.argv[1])) {"
                                "  try { require(name); } catch (e) { console.error(name + ': ' + e.message); process.exitCode = 1; }"
                                "}",
                                names.dump()});
    EXPECT_TRUE(loaded.status.succeeded()) << loaded.err;
  }

  // What must hold after a full run and after each kill and start: the
  // profile is one of `outcomes` whole, and of that outcome `npm ls` finds
  // no more problems than it had.
  void expect_whole(const std::vector<Allowed>& outcomes) const {
    const NpmState now = npm_state_of(profile());
    const auto match = std::ranges::find_if(outcomes, [&](const Allowed& a) { return a.state == now; });
    std::string differences;
    for (const Allowed& a : outcomes) differences += "\n  from " + a.name + ":" + difference(now, a.state);
    EXPECT_NE(match, outcomes.end()) << "a mix of npm's states:" << differences;
    expect_packages_load(now);
    EXPECT_EQ(npm_ls_problems(profile()), (match != outcomes.end() ? match : outcomes.begin())->problems);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(hand_plugin_kept()) << "the plugin copied in by hand is lost";
    // npm's cache holds every tarball of the run (their registry records
    // name them, and publishing left their content), so whatever npm had
    // extracted is shown to be its own: nothing is kept aside.
    std::vector<std::string> kept_aside;
    for (const std::string& name : names_in(profile())) {
      if (name.starts_with(inventory::kKeptAsidePrefix)) kept_aside.push_back(name);
    }
    EXPECT_EQ(kept_aside, std::vector<std::string>{});
  }

  struct NpmSweep {
    std::string name;
    std::vector<std::string> args;
    std::vector<Moment> marks;
    // The moments to kill at in CI: a phase and a fraction of it.
    std::vector<std::pair<std::size_t, double>> sample;
    // The outcomes between the steps, none for a one-step command; the state
    // before and after the run are added.
    std::function<std::vector<Allowed>()> between = [] { return std::vector<Allowed>{}; };
    // A bundle's journal ends in "committed" exactly when the profile is
    // as after the run.
    bool journal_follows = false;
  };

  void sweep(const NpmSweep& s) {
    prepare();
    std::vector<Allowed> outcomes = {allowed("before the run")};
    for (Allowed& step : s.between()) outcomes.push_back(std::move(step));
    prepare();
    const Watched full = run_watched(s.args, profile(), s.marks, std::nullopt);
    ASSERT_EQ(full.exit_code, 0) << full.out;
    EXPECT_TRUE(full.out.contains("npm 移除了插件 " + std::string(kHandPlugin))) << full.out;
    for (std::size_t i = 0; i < s.marks.size(); ++i) {
      ASSERT_TRUE(full.reached[i]) << "the full run never showed " << moment_name(s.marks[i]) << " (moment " << i
                                   << ")";
    }
    EXPECT_FALSE(fs::exists(profile() / "node_modules" / kHandPlugin)) << "npm did not take the plugin copied in by hand";
    outcomes.push_back(allowed("after the run"));
    expect_whole(outcomes);

    int held = 0;
    std::map<std::string, int> landed;
    const auto points = kill_points(full, s.sample);
    for (const KillPoint& point : points) {
      SCOPED_TRACE(s.name + " killed " + std::to_string(point.delay.count()) + " us after " +
                   moment_name(s.marks[point.mark]) + " (moment " + std::to_string(point.mark) + ")");
      prepare();
      const Watched cut = run_watched(s.args, profile(), s.marks, point);
      ++landed[cut.killed ? moment_name(s.marks[cut.landed - 1]) : std::string("the run's end")];
      // The next start.
      ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
      const auto failures = [] { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
      const int failed_before = failures();
      expect_whole(outcomes);
      if (s.journal_follows) {
        const bool installed = npm_state_of(profile()) == outcomes.back().state;
        EXPECT_EQ(last_bundle_result(profile()) == "committed", installed)
            << "the bundle's journal does not say what the profile holds";
      }
      if (failures() == failed_before) ++held;
    }
    std::printf("%s kill points held: %d of %zu; landed:", s.name.c_str(), held, points.size());
    for (const auto& [moment, count] : landed) std::printf(" %s %d;", moment.c_str(), count);
    std::printf("\n");
  }

  // The next start, and the page asking what it kept aside: its answer,
  // no array where the program failed.
  Json kept_at_the_next_start() const {
    const std::vector<std::string> args = invoke({"get_kept_undo_copies", "{}"});
    const auto start = platform::run_child(
        {.program = args.front(), .arguments = {args.begin() + 1, args.end()}, .time_limit = std::chrono::seconds(120)});
    EXPECT_TRUE(start && start->status.succeeded()) << (start ? start->err : "the program did not start");
    const Json kept = start ? Json::parse(start->out, nullptr, false) : Json();
    EXPECT_TRUE(kept.is_array()) << (start ? start->out : "");
    return kept;
  }

  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> npm_env_;
};

TEST_F(NpmRunKillPoints, EveryNpmRunKilledAnywhereEndsWholeAtTheNextStart) {
  using enum Moment;
  const auto snapshot = [&](const std::string& file, const std::vector<std::string>& plugins) {
    Json entries = Json::array();
    for (const std::string& plugin : plugins) {
      entries.push_back({{"id", plugin}, {"name", plugin}, {"version", "1.0.0"}, {"npmName", plugin}});
    }
    home_.write(file, Json{{"formatVersion", 1}, {"exportedAt", "t"}, {"sourceDir", "x"}, {"entries", entries}}.dump());
    return invoke({"snapshot_apply", Json{{"path", home_.path(file).string()}}.dump()});
  };
  const std::vector<NpmSweep> sweeps = {
      {.name = "install_plugin",
       .args = invoke({"install_plugin", Json{{"npmName", "zyq-a"}, {"targetDir", profile().string()}}.dump()}),
       .marks = {copying, npm_running, unpacking, deleting_retired, npm_done, backing_up, cleaning_up},
       .sample = {{0, 0.5}, {1, 0.5}, {2, 0.0}, {2, 0.7}, {3, 0.0}, {3, 0.5}, {4, 0.0}, {5, 0.3}, {6, 0.3}}},
      // One undo copy serves both plugins: a kill after the first puts the
      // profile back as before the bundle.
      {.name = "install_bundle",
       .args = invoke({"install_bundle", R"({"id":"two"})"}),
       .marks = {copying,  npm_running, unpacking, deleting_retired, npm_done, unpacking, npm_done, backing_up, committed,
                 cleaning_up},
       .sample = {{0, 0.5}, {2, 0.0}, {2, 0.7}, {3, 0.0}, {4, 0.0}, {5, 0.0}, {7, 0.5}, {8, 0.0}, {9, 0.3}},
       .journal_follows = true},
      // Each plugin is a step of its own.
      {.name = "snapshot_apply",
       .args = snapshot("two.json", {"zyq-a", "zyq-b"}),
       .marks = {copying, npm_running, unpacking, npm_done, backing_up, cleaning_up, npm_running, unpacking, npm_done,
                 cleaning_up},
       .sample = {{0, 0.5}, {2, 0.0}, {2, 0.7}, {3, 0.0}, {4, 0.3}, {5, 0.3}, {7, 0.0}, {9, 0.3}},
       .between =
           [&] {
             const auto first = run_cut(snapshot("one.json", {"zyq-a"}), {});
             EXPECT_EQ(first.exit_code, 0);
             return std::vector<Allowed>{allowed("after the first plugin")};
           }},
  };
  for (const NpmSweep& s : sweeps) {
    SCOPED_TRACE(s.name);
    sweep(s);
  }
}

// install_plugin is killed while npm works (its keeper then kills npm).
// Where the user then runs their own npm in the profile and saves data in
// what it installed, even right after the kill, the next start leaves all
// of it and keeps the run's undo copy aside, which the page is told of;
// without such work, and after a bare touch or change of mode of npm's
// files, the run is undone.
TEST_F(NpmRunKillPoints, AKilledRunIsNeverUndoneOverTheUsersLaterNpm) {
  publish("zyq-notes", Json::object(), "");
  publish("zyq-notes", Json::object(), "", "1.1.0");
  publish("zyq-other", Json::object(), "");
  const auto npm = [&](const std::vector<std::string>& packages) {
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), packages.begin(), packages.end());
    args.insert(args.end(), {"--no-audit", "--no-fund", "--registry", registry_.url()});
    const auto ran = run_in(profile(), "npm", args);
    ASSERT_TRUE(ran.status.succeeded()) << ran.err;
  };
  struct Case {
    std::string name;
    // How long after the kill the user acts: past the moment the killed
    // run may have acted until, or right away.
    std::chrono::milliseconds pause;
    // The user's npm and data; else a touch of package.json and a change
    // of mode of package-lock.json, or nothing.
    bool later = false;
    bool touch = false;
  };
  const std::vector<Case> cases = {
      {.name = "the user's npm after the kill", .pause = std::chrono::milliseconds(2500), .later = true},
      {.name = "the user's npm right after the kill", .pause = std::chrono::milliseconds(200), .later = true},
      {.name = "nothing after the kill", .pause = std::chrono::milliseconds(0)},
      {.name = "a touch and a change of mode after the kill", .pause = std::chrono::milliseconds(2500), .touch = true},
  };
  using enum Moment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    npm({"zyq-notes@1.0.0"});
    const Allowed before = allowed("before the run");
    const Watched cut =
        run_watched(invoke({"install_plugin", Json{{"npmName", "zyq-a"}, {"targetDir", profile().string()}}.dump()}),
                    profile(), {copying, npm_running, unpacking}, KillPoint{2, std::chrono::microseconds(0)});
    ASSERT_TRUE(cut.killed) << cut.out;
    std::this_thread::sleep_for(c.pause);
    NpmState after_user;
    if (c.later) {
      npm({"zyq-other", "zyq-notes@1.1.0"});
      for (const char* name : {"zyq-other", "zyq-notes"}) std::ofstream(profile() / "node_modules" / name / "data.json") << kUserData;
      after_user = npm_state_of(profile());
    } else if (c.touch) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (profile() / "package.json").c_str(), nullptr, 0), 0);
      fs::permissions(profile() / "package-lock.json", fs::perms::owner_read | fs::perms::owner_write);
    }

    const Json kept = kept_at_the_next_start();
    ASSERT_TRUE(kept.is_array());

    if (c.later) {
      EXPECT_EQ(npm_state_of(profile()), after_user) << difference(npm_state_of(profile()), after_user);
      for (const char* name : {"zyq-other", "zyq-notes"}) {
        EXPECT_EQ(test::read_file(profile() / "node_modules" / name / "data.json"), kUserData) << name;
      }
      ASSERT_EQ(kept.size(), 1u) << kept.dump();
      EXPECT_EQ(kept[0].value("profile", ""), profile().string());
      const fs::path copy = kept[0].value("copy", "");
      EXPECT_EQ(copy.parent_path(), profile());
      EXPECT_TRUE(copy.filename().string().starts_with(inventory::kKeptUndoPrefix)) << copy;
      EXPECT_EQ(npm_state_of(copy), before.state) << difference(npm_state_of(copy), before.state);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(kept, Json::array());
      // npm's own install of zyq-notes pruned the plugin copied in by hand.
      EXPECT_EQ(npm_state_of(profile()), before.state) << difference(npm_state_of(profile()), before.state);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// The program is stopped (SIGSTOP, as Ctrl-Z stops it) while npm, in its own
// process group, goes on to the end of its run, install script included;
// then the program is killed. What npm did is the run's: the next start
// undoes it and keeps nothing aside.
TEST_F(NpmRunKillPoints, AStoppedProgramsNpmIsUndoneWhole) {
  publish("zyq-slow", Json::object(),
          R"js(node -e "setTimeout(() => require('fs').writeFileSync('built.txt', 'ok'), 3000)")js");
  prepare();
  const Allowed before = allowed("before the run");
  const test::StderrChild child = test::start_with_pipe(
      invoke({"install_plugin", Json{{"npmName", "zyq-slow"}, {"targetDir", profile().string()}}.dump()}), STDOUT_FILENO,
      STDERR_FILENO);
  ASSERT_NE(child.err, nullptr);
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  const Look first = look_at(profile());
  EXPECT_TRUE(wait_for([&] {
    const Look now = look_at(profile());
    return now.journal && reached(Moment::unpacking, first, now);
  })) << "npm never began unpacking";
  ::kill(child.pid, SIGSTOP);
  // npm goes on: its install script ends, then it writes its files.
  EXPECT_TRUE(wait_for([&] {
    return fs::exists(profile() / "node_modules/zyq-slow/built.txt") &&
           test::read_file(profile() / "package-lock.json").contains("zyq-slow");
  })) << "npm stopped with the program";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const KilledRun killed = kill_run(child);
  ASSERT_TRUE(killed.killed) << killed.out;

  EXPECT_EQ(kept_at_the_next_start(), Json::array()) << "npm's work was taken for later work";
  EXPECT_EQ(npm_state_of(profile()), before.state) << difference(npm_state_of(profile()), before.state);
  EXPECT_FALSE(fs::exists(profile() / "node_modules/zyq-slow"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// install_plugin is killed while npm runs the install script of what it
// installs, after npm extracted it. After a kill nothing on the disk tells a
// package folder npm made from one someone else made meanwhile: the next
// start removes one only where npm's cache shows all it holds to be npm's
// extraction, and keeps any other beside the profile, never deleted, and
// tells the page. The profile is as before the run either way.
TEST_F(NpmRunKillPoints, AfterAKillOnlyWhatNpmsCacheShowsIsRemovedAndTheRestIsKeptAside) {
  const fs::path marks = home_.path("marks");
  // The script says it runs, then waits to be killed; `built` writes a
  // file into the package's folder first.
  const auto script = [&](bool built) {
    const std::string write = built ? "fs.writeFileSync('built.txt', 'ok'); " : "";
    return "node -e \"const fs = require('fs'); " + write + "fs.writeFileSync('" + (marks / "started").string() +
           "', ''); setTimeout(() => {}, 60000)\"";
  };
  publish("zyq-slow", Json::object(), script(false));
  publish("zyq-built", Json::object(), script(true));
  const std::string mine = "node_modules/zyq-mine";
  const auto copy_in = [&](const std::string& place) {
    home_.write("plugins/" + place + "/package.json", Json{{"name", "zyq-mine"}, {"version", "0.1.0"}}.dump());
    home_.write("plugins/" + place + "/notes.json", kUserData);
  };
  struct Case {
    std::string name;
    std::string package;
    // What happens in the profile while npm's install script runs.
    std::function<void()> meanwhile;
    // The files kept beside the profile, below its node_modules: none when
    // nothing is kept.
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"the user's plugin copied into node_modules", "zyq-slow", [&] { copy_in(mine); },
       {"zyq-mine/notes.json", "zyq-mine/package.json"}},
      {"a package npm extracted whole", "zyq-slow", [] {}, {}},
      {"a package npm extracted in part, a file cut short",
       "zyq-slow",
       [&] {
         const fs::path folder = profile() / "node_modules/zyq-slow";
         fs::resize_file(folder / "index.js", 5);
         fs::remove(folder / "package.json");
       },
       {}},
      {"a package its install script wrote into", "zyq-built", [] {}, {"zyq-built/built.txt", "zyq-built/index.js",
                                                                        "zyq-built/package.json"}},
      {"the user's plugin copied into a package npm extracted", "zyq-slow",
       [&] { copy_in("node_modules/zyq-slow/" + mine); },
       {"zyq-slow/node_modules/zyq-mine/notes.json", "zyq-slow/node_modules/zyq-mine/package.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    fs::remove_all(marks);
    fs::create_directories(marks);
    const Allowed before = allowed("before the run");
    const test::StderrChild child = test::start_with_pipe(
        invoke({"install_plugin", Json{{"npmName", c.package}, {"targetDir", profile().string()}}.dump()}),
        STDOUT_FILENO, STDERR_FILENO);
    ASSERT_NE(child.err, nullptr);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marks / "started") && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool started = fs::exists(marks / "started");
    if (started) c.meanwhile();
    const KilledRun killed = kill_run(child);
    ASSERT_TRUE(started) << "npm never ran the install script: " << killed.out;

    const Json kept = kept_at_the_next_start();
    ASSERT_TRUE(kept.is_array());

    EXPECT_EQ(npm_state_of(profile()), before.state) << difference(npm_state_of(profile()), before.state);
    EXPECT_FALSE(fs::exists(profile() / "node_modules" / c.package));
    EXPECT_FALSE(fs::exists(profile() / mine));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(hand_plugin_kept());
    if (c.kept.empty()) {
      EXPECT_EQ(kept, Json::array());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_EQ(kept[0].value("profile", ""), profile().string());
    EXPECT_EQ(kept[0].value("kind", ""), "npm-entries");
    const fs::path aside = kept[0].value("copy", "");
    EXPECT_EQ(aside.parent_path(), profile());
    EXPECT_TRUE(aside.filename().string().starts_with(inventory::kKeptAsidePrefix)) << aside;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(aside / "node_modules")) {
      if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(aside / "node_modules").string());
    }
    std::ranges::sort(files);
    EXPECT_EQ(files, c.kept);
    if (c.kept.front().contains("zyq-mine")) {
      EXPECT_EQ(test::read_file(aside / "node_modules" / fs::path(c.kept.front()).parent_path() / "notes.json"), kUserData);
    }
  }
}

}  // namespace
}  // namespace zyq::updates
