// update_plugin, restore_backup and uninstall_plugin run through
// invoke-command in an npm profile with a lock file of a realistic size, and
// stopped with SIGKILL at many moments of the run. After the next start the
// plugin folder is the old one or the new one (or gone, for an uninstall),
// and npm's records agree with it: the profile's dependency, the entries of
// both lock files and the folder's own package.json name one version. Nothing
// of ours is left: no temporary file, no journal, no lock file.
//
// The moments are spread over the part of the run that changes files,
// measured on a full run first; CI runs a fixed sample, ZYQ_KILL_POINTS=all
// runs many more.
//
// A run that cannot write its journal (offline_apply's too) or npm's
// records is not killed: its reply says what it did, and the profile holds
// that.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "platform/child_process.h"
#include "support/archive_builder.h"
#include "net/http_client.h"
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
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kLockEntries = 6000;

// A kill that comes `delay` after the first line of the watched stream that
// holds `anchor`; none: the run goes to its end.
struct Cut {
  int stream = STDOUT_FILENO;
  std::string anchor;
  std::optional<std::chrono::microseconds> delay;
};

struct Outcome {
  bool killed = false;
  int exit_code = -1;
  // From the anchor to the end of the run.
  std::chrono::microseconds after_anchor{0};
};

Outcome run_cut(const std::vector<std::string>& args, const Cut& cut) {
  const test::StderrChild child =
      test::start_with_pipe(args, cut.stream, cut.stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
  if (child.err == nullptr) return {};
  Outcome outcome;
  std::optional<Clock::time_point> anchored;
  char* line = nullptr;
  std::size_t size = 0;
  while (::getline(&line, &size, child.err) > 0) {
    if (anchored || std::string_view(line).find(cut.anchor) == std::string_view::npos) continue;
    anchored = Clock::now();
    if (cut.delay) {
      std::this_thread::sleep_for(*cut.delay);
      ::kill(child.pid, SIGKILL);
      outcome.killed = true;
      break;
    }
  }
  std::free(line);
  std::fclose(child.err);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (anchored) {
    outcome.after_anchor = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *anchored);
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.killed = outcome.killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return outcome;
}

std::optional<std::string> text_at(const Json& value, const std::vector<std::string>& keys) {
  const Json* at = &value;
  for (const std::string& key : keys) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  return at->is_string() ? std::optional<std::string>(at->get<std::string>()) : std::nullopt;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

Json json_file(const fs::path& file) { return Json::parse(test::read_file(file), nullptr, false); }

// The last line that invoke-command wrote: the last command's reply.
std::string last_reply(const std::string& out) {
  const std::size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return out.substr(last == std::string::npos ? 0 : last + 1);
}

// The paths at which two folder trees differ, so that a failure names them
// rather than printing npm's lock files whole.
std::vector<std::string> differences(const updates_test::Tree& before, const updates_test::Tree& after) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end()) paths.push_back("gone: " + path);
    else if (now->second != entry) paths.push_back("changed: " + path);
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) paths.push_back("added: " + path);
  }
  return paths;
}

// The plugin's version as its folder and each of npm's records name it;
// none where there is no folder or no record.
struct Versions {
  std::optional<std::string> folder;
  std::optional<std::string> dependency;
  std::optional<std::string> lock_root;
  std::optional<std::string> lock;
  std::optional<std::string> hidden_lock;
};

std::string describe(const Versions& v) {
  const auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("(none)"); };
  return "folder " + text(v.folder) + ", package.json " + text(v.dependency) + ", lock root " + text(v.lock_root) +
         ", lock " + text(v.lock) + ", node_modules lock " + text(v.hidden_lock);
}

class RecordsKillPoints : public testing::Test {
 protected:
  RecordsKillPoints() {
    use_package("zyq-x");
    offer("/dl/zyq-x-2.0.0.tgz", test::tgz_bytes(entries_));
    env_ = updates_test::endpoints_at(server_);
  }

  // The plugin is the npm package `name` ("zyq-x" or "@scope/zyq-x"), its
  // plugin id the same; the archive of version 2.0.0 names it.
  void use_package(const std::string& name) {
    name_ = name;
    entries_.clear();
    for (int i = 0; i < 20; ++i) {
      entries_.push_back(test::file_entry("package/lib/new-" + std::to_string(i) + ".js", test::noise(2048, i + 1)));
    }
    entries_.push_back(
        test::file_entry("package/package.json", nlohmann::ordered_json{{"name", name_}, {"version", "2.0.0"}}.dump()));
  }

  // The package's name without its scope.
  std::string base_name() const { return name_.substr(name_.find('/') + 1); }

  // Offers version 2.0.0 as `archive` at `path` on the maker's server.
  void offer(const std::string& path, const std::string& archive) {
    updates_test::offer_update(server_, name_, "2.0.0", path, archive, test::FakeReply{.body = archive});
  }

  fs::path profile() const { return home_.path("plugins"); }
  fs::path folder() const { return profile() / ("node_modules/" + name_); }
  fs::path backups() const { return profile() / ".updater_backups"; }
  fs::path backup() const {
    std::string flat = name_;
    std::ranges::replace(flat, '/', '_');
    return backups() / (flat + "_20240101_000000");
  }
  // Where an earlier install of the plugin at `version` came from.
  std::string installed_address(const std::string& version) const {
    return "http://127.0.0.1:9/" + name_ + "/-/" + base_name() + "-" + version + ".tgz";
  }

  // npm's lock file of the profile with the plugin at `version` among
  // kLockEntries other packages; `hidden` gives node_modules/.package-lock.json.
  std::string lock_text(const std::string& version, bool hidden) const {
    nlohmann::ordered_json packages = nlohmann::ordered_json::object();
    if (!hidden) {
      packages[""] = {{"name", "profile"}, {"version", "1.0.0"}, {"dependencies", {{name_, "^" + version}}}};
    }
    const std::string integrity = "sha512-" + std::string(86, 'A') + "==";
    for (int i = 0; i < kLockEntries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "dep-%04d", i);
      packages["node_modules/" + std::string(name)] = {
          {"version", "1.0." + std::to_string(i % 7)},
          {"resolved", "http://127.0.0.1:9/" + std::string(name) + "/-/" + name + "-1.0.0.tgz"},
          {"integrity", integrity},
          {"license", "MIT"}};
    }
    packages["node_modules/" + name_] = {
        {"version", version}, {"resolved", installed_address(version)}, {"integrity", integrity}};
    nlohmann::ordered_json lock = {{"name", "profile"}, {"version", "1.0.0"}, {"lockfileVersion", 3}};
    if (!hidden) lock["requires"] = true;
    lock["packages"] = std::move(packages);
    return lock.dump(2) + "\n";
  }

  // The profile with the plugin installed at `version`, its records saying so.
  void write_profile(const std::string& version) {
    fs::remove_all(profile());
    const std::string plugin = "plugins/node_modules/" + name_;
    home_.write("plugins/package.json",
                nlohmann::ordered_json{{"name", "profile"}, {"version", "1.0.0"}, {"dependencies", {{name_, "^" + version}}}}
                        .dump() +
                    "\n");
    home_.write("plugins/package-lock.json", lock_text(version, false));
    home_.write("plugins/node_modules/.package-lock.json", lock_text(version, true));
    home_.write(plugin + "/package.json", nlohmann::ordered_json{{"name", name_}, {"version", version}}.dump());
    home_.write(plugin + "/plugin.manifest.json",
                nlohmann::ordered_json{{"id", name_}, {"name", "X"}, {"current_version", version}}.dump());
    for (int i = 0; i < 20; ++i) {
      home_.write(plugin + "/lib/old-" + std::to_string(i) + ".js", version + " " + std::to_string(i));
    }
    home_.write(".zyq/plugin-updater-config.json",
                Json{{"proxy_base_url", ""},
                     {"plugin_directory", profile().string()},
                     {"auto_check_updates", false},
                     {"backup_before_update", true}}
                    .dump());
  }

  // The profile at 1.1.0 with a backup of 1.0.0 whose records were saved
  // beside it when it was made.
  void write_profile_with_backup() {
    write_profile("1.0.0");
    fs::create_directories(backups());
    fs::copy(folder(), backup(), fs::copy_options::recursive);
    const auto place = npm_profile::npm_place_of(folder());
    ASSERT_TRUE(place);
    ASSERT_TRUE(npm_profile::save_npm_records(backup(), npm_profile::take_npm_records(*place)));
    const fs::path kept = home_.path("kept");
    fs::remove_all(kept);
    fs::rename(backups(), kept);
    write_profile("1.1.0");
    fs::rename(kept, backups());
  }

  Versions versions() const {
    Versions v;
    if (fs::exists(folder())) v.folder = text_at(json_file(folder() / "package.json"), {"version"});
    const std::string key = "node_modules/" + name_;
    v.dependency = text_at(json_file(profile() / "package.json"), {"dependencies", name_});
    const Json lock = json_file(profile() / "package-lock.json");
    v.lock_root = text_at(lock, {"packages", "", "dependencies", name_});
    v.lock = text_at(lock, {"packages", key, "version"});
    v.hidden_lock = text_at(json_file(profile() / "node_modules/.package-lock.json"), {"packages", key, "version"});
    return v;
  }

  // The folder is one of `allowed` (none: gone) and every record follows it.
  bool agree(const Versions& v, const std::vector<std::optional<std::string>>& allowed) const {
    if (std::ranges::find(allowed, v.folder) == allowed.end()) return false;
    if (!v.folder) return !v.dependency && !v.lock_root && !v.lock && !v.hidden_lock;
    const std::string range = "^" + *v.folder;
    return v.dependency == range && v.lock_root == range && v.lock == v.folder && v.hidden_lock == v.folder;
  }

  // What our runs write for a moment and a finished or recovered run leaves
  // nowhere: temporary files of atomic writes, journals, staged or aside
  // folders, unfinished backups, and lock files in the user's lock folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::vector<fs::path> places = {profile(), profile() / "node_modules", backups()};
    // A scoped plugin's folder lies in its scope's folder.
    if (folder().parent_path() != places[1]) places.push_back(folder().parent_path());
    for (const fs::path& place : places) {
      for (const std::string& name : names_in(place)) {
        if (name.ends_with(".tmp") || name.ends_with(".npm-journal.json") || name.find(".replace-") != std::string::npos ||
            name.starts_with(".partial-") || name.starts_with(".npm-stage-")) {
          found.push_back((place / name).string());
        }
      }
    }
    for (const std::string& name : names_in(home_.runtime_dir() / "zyq-plugin-updater-locks")) {
      found.push_back("lock " + name);
    }
    return found;
  }

  std::vector<std::string> invoke(const std::vector<std::string>& commands) const {
    std::vector<std::string> args = {INVOKE_COMMAND};
    args.insert(args.end(), commands.begin(), commands.end());
    return args;
  }

  std::vector<std::string> scan_then(const std::string& command, const Json& arguments) const {
    return invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), command, arguments.dump()});
  }

  struct Sweep {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    Cut cut;
    std::vector<std::optional<std::string>> allowed;
    // Whether the run, not stopped, succeeds; it ends at the last allowed
    // version either way.
    bool succeeds = true;
    // What else must hold after the full run and after each kill and start.
    std::function<void()> check = [] {};
  };

  // The delays after the anchor to kill at: spread over the measured rest
  // of a full run, and a little beyond.
  static std::vector<std::chrono::microseconds> delays(std::chrono::microseconds rest) {
    const char* choice = std::getenv("ZYQ_KILL_POINTS");
    const int count = choice != nullptr && std::string_view(choice) == "all" ? 40 : 6;
    std::vector<std::chrono::microseconds> spread;
    for (int i = 0; i < count; ++i) spread.push_back(rest * 11 / 10 * i / (count - 1));
    return spread;
  }

  void sweep(const Sweep& s) {
    s.prepare();
    ASSERT_TRUE(agree(versions(), s.allowed)) << describe(versions());
    const Outcome full = run_cut(s.args, s.cut);
    ASSERT_EQ(full.exit_code == 0, s.succeeds) << s.name;
    ASSERT_TRUE(agree(versions(), {s.allowed.back()})) << describe(versions());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    s.check();

    int held = 0;
    const auto points = delays(full.after_anchor);
    for (const auto delay : points) {
      SCOPED_TRACE(s.name + " killed " + std::to_string(delay.count()) + " us after \"" + s.cut.anchor + "\"");
      s.prepare();
      Cut cut = s.cut;
      cut.delay = delay;
      run_cut(s.args, cut);
      // The next start.
      ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
      const Versions now = versions();
      const bool agreed = agree(now, s.allowed);
      EXPECT_TRUE(agreed) << describe(now);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      s.check();
      if (agreed) ++held;
    }
    std::printf("%s kill points held: %d of %zu\n", s.name.c_str(), held, points.size());
  }

  std::string name_;
  test::TempHome home_;
  test::FakeHttpServer server_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  std::vector<test::ArchiveEntry> entries_;
};

TEST_F(RecordsKillPoints, AfterEveryKillTheFolderAndNpmsRecordsAgree) {
  const std::string tgz = test::tgz_bytes(entries_);
  const auto update_args = invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), "check_updates",
                                   "{}", "update_plugin", R"({"pluginId":"zyq-x","force":true})"});
  const Cut update_cut = {.stream = STDERR_FILENO, .anchor = R"("phase":"compat","percent":74)"};
  const std::vector<Sweep> sweeps = {
      // Recorded by its version alone.
      {.name = "update_plugin from the maker's archive",
       .prepare = [&] { offer("/dl/zyq-x-2.0.0.tgz", tgz); write_profile("1.0.0"); },
       .args = update_args,
       .cut = update_cut,
       .allowed = {"1.0.0", "2.0.0"}},
      // Recorded by its address and integrity.
      {.name = "update_plugin from a registry's tarball",
       .prepare = [&] { offer("/registry/zyq-x/-/zyq-x-2.0.0.tgz", tgz); write_profile("1.0.0"); },
       .args = update_args,
       .cut = update_cut,
       .allowed = {"1.0.0", "2.0.0"}},
      {.name = "restore_backup",
       .prepare = [&] { write_profile_with_backup(); },
       .args = scan_then("restore_backup", {{"backupPath", backup().string()}, {"pluginId", "zyq-x"}}),
       .cut = {.stream = STDOUT_FILENO, .anchor = "["},
       .allowed = {"1.1.0", "1.0.0"}},
      {.name = "uninstall_plugin",
       .prepare = [&] { write_profile("1.0.0"); },
       .args = scan_then("uninstall_plugin", {{"pluginId", "zyq-x"}}),
       .cut = {.stream = STDOUT_FILENO, .anchor = "["},
       .allowed = {"1.0.0", std::nullopt}},
  };
  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(s.name);
    sweep(s);
  }
}

// What npm and node make of a profile: `require` of the plugin works, `npm
// ls` finds every package it needs where it looks, and npm's install
// without a registry changes nothing, neither a package nor npm's files.
void expect_npm_and_node_agree(const fs::path& profile, const std::string& plugin) {
  const auto run = [&](const std::string& program, const std::vector<std::string>& arguments) {
    return platform::run_child({.program = program,
                                .lookup = platform::ProgramLookup::SearchPath,
                                .arguments = arguments,
                                .working_dir = profile,
                                .time_limit = std::chrono::seconds(120)});
  };
  const auto required = run("node", {"-e", "require('" + plugin + "')"});
  ASSERT_TRUE(required);
  EXPECT_TRUE(required->status.succeeded()) << required->err;
  const auto listed = run("npm", {"ls", "--all"});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->status.succeeded()) << listed->out << listed->err;
  const auto before = updates_test::tree_of(profile, ".updater_backups");
  // A port nobody listens on: npm has no registry to turn to.
  const auto offline = run("npm", {"install", "--offline", "--no-audit", "--no-fund", "--legacy-peer-deps",
                                   "--registry", "http://127.0.0.1:9"});
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->status.succeeded()) << offline->err;
  EXPECT_EQ(differences(before, updates_test::tree_of(profile, ".updater_backups")), std::vector<std::string>{});
}

// An update whose new version needs packages that are not in the profile,
// with real npm and a registry, stopped while npm's step runs: after the
// next start the plugin folder is whole at one version, npm's files name
// it, the plugin loads, `npm ls` is clean and npm without a registry
// changes nothing. The new version's dependency is on the registry, or
// missing from it (the update then fails and is undone), or moves a
// dependency the profile shares to another major version. A failed run
// stopped right after its undo copy's node_modules went back is finished by
// the start.
TEST_F(RecordsKillPoints, AKillWhileNpmInstallsWhatTheNewVersionNeedsEndsAgreeing) {
  test::LocalNpmRegistry registry(home_.root() / "registry");
  std::vector<std::unique_ptr<test::ScopedEnv>> npm_env;
  for (const auto& [name, value] : registry.npm_client_settings()) {
    npm_env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  // npm stays on this registry whatever the program passes it.
  npm_env.push_back(std::make_unique<test::ScopedEnv>("npm_config_registry", registry.url()));
  npm_env.push_back(std::make_unique<test::ScopedEnv>("NPM_CONFIG_REGISTRY", std::nullopt));
  const auto publish = [&](const std::string& name, const std::string& version, const Json& dependencies) {
    const fs::path folder = home_.root() / "packages" / (name + "@" + version);
    home_.write("packages/" + name + "@" + version + "/package.json",
                Json{{"name", name}, {"version", version}, {"main", "index.js"}, {"dependencies", dependencies}}
                    .dump());
    std::string script;
    for (const auto& [dependency, range] : dependencies.items()) script += "require('" + dependency + "');\n";
    home_.write("packages/" + name + "@" + version + "/index.js", script);
    registry.publish(folder);
  };
  publish("tiny-dep2", "1.0.0", Json::object());
  publish("shared", "1.0.0", Json::object());
  publish("shared", "2.0.0", Json::object());

  struct Row {
    std::string name;
    std::string package;
    Json old_dependencies;
    Json new_dependencies;
    bool succeeds;
  };
  const std::vector<Row> rows = {
      {"a dependency on the registry", "zyq-x", Json::object(), {{"tiny-dep2", "^1.0.0"}}, true},
      {"a dependency missing from the registry", "zyq-y", Json::object(), {{"absent-dep", "^1.0.0"}}, false},
      {"a shared dependency moved to another major", "zyq-z", {{"shared", "^1.0.0"}}, {{"shared", "^2.0.0"}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    use_package(row.package);
    publish(row.package, "1.0.0", row.old_dependencies);
    publish(row.package, "2.0.0", row.new_dependencies);

    // The profile as npm installed 1.0.0, kept to start every run from.
    const fs::path pristine = home_.path("pristine-" + row.package);
    home_.write("pristine-" + row.package + "/package.json",
                R"({"name": "profile", "version": "1.0.0", "private": true})");
    const auto installed = platform::run_child({.program = "npm",
                                                .lookup = platform::ProgramLookup::SearchPath,
                                                .arguments = {"install", row.package + "@1.0.0", "--no-audit",
                                                              "--no-fund", "--registry", registry.url()},
                                                .working_dir = pristine,
                                                .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(installed && installed->status.succeeded()) << (installed ? installed->err : "");

    const std::string tarball = registry.url() + "/" + row.package + "/-/" + row.package + "-2.0.0.tgz";
    const auto archive = net::HttpClient().send({.url = tarball});
    ASSERT_TRUE(archive && archive->status == 200);
    server_.route("POST", "/api/updater/batch-check",
                  test::json_reply(Json{{"results",
                                         {{{"id", row.package},
                                           {"latest", "2.0.0"},
                                           {"tarball", tarball},
                                           {"sha", updates_test::sha1_hex(archive->body)},
                                           {"update_available", true}}}}}
                                       .dump()));
    const auto prepare = [&] {
      fs::remove_all(profile());
      fs::copy(pristine, profile(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      home_.write("home/.zyq/plugin-updater-config.json",
                  Json{{"proxy_base_url", ""},
                       {"plugin_directory", profile().string()},
                       // npm's own settings name the registry where the
                       // program would try the public one after a "not found".
                       {"install_registry", row.succeeds ? registry.url() : ""},
                       {"auto_check_updates", false},
                       {"backup_before_update", true}}
                      .dump());
    };
    const auto args = invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), "check_updates", "{}",
                              "update_plugin", Json{{"pluginId", row.package}, {"force", true}}.dump()});
    sweep({.name = "update_plugin with npm's step, " + row.name,
           .prepare = prepare,
           .args = args,
           .cut = {.stream = STDERR_FILENO, .anchor = R"("phase":"npm")"},
           .allowed = row.succeeds ? std::vector<std::optional<std::string>>{"1.0.0", "2.0.0"}
                                   : std::vector<std::optional<std::string>>{"1.0.0"},
           .succeeds = row.succeeds,
           .check = [&] { expect_npm_and_node_agree(profile(), row.package); }});
    if (row.succeeds) continue;

    // Stopped right after the undo copy's node_modules went back in, before
    // npm's files followed: the next start finishes putting the profile back.
    SCOPED_TRACE("killed right after node_modules was put back");
    prepare();
    {
      const test::ScopedEnv preload("LD_PRELOAD", KILL_AFTER_SWAP);
      const test::ScopedEnv watched("ZYQ_KILL_AFTER_SWAP", (profile() / "node_modules").string());
      ASSERT_EQ(run_cut(args, {}).exit_code, -1) << "the run was not stopped at its put-back";
    }
    ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
    EXPECT_TRUE(agree(versions(), {"1.0.0"})) << describe(versions());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    expect_npm_and_node_agree(profile(), row.package);
  }
}

// An update stopped right after its folder swap, before npm's records
// follow, from every kind of address the program downloads updates from:
// the next start makes npm's files name the version the folder holds. A
// registry's tarball of the package is recorded by its address, every other
// archive by its version alone; a scoped package's tarball lies under its
// scope, with "/" or its escape between the scope and the name.
TEST_F(RecordsKillPoints, AKillRightAfterTheSwapEndsAgreeingForEverySource) {
  enum class Pack { tgz, zip };
  struct Source {
    std::string name;
    std::string path;
    Pack pack;
    bool by_address;
    std::string package = "zyq-x";
  };
  const std::vector<Source> sources = {
      {"a registry's tarball", "/registry/zyq-x/-/zyq-x-2.0.0.tgz", Pack::tgz, true},
      {"the maker's archive named freely", "/dl/w200.tgz", Pack::tgz, false},
      {"the maker's archive by name and version", "/dl/zyq-x/2.0.0/download.tgz", Pack::tgz, false},
      {"a GitHub asset", "/acme/zyq-x/releases/download/v2.0.0/zyq-x.tar.gz", Pack::tgz, false},
      {"a GitHub asset through the maker's proxy",
       "/api/github/download?repo=acme%2Fzyq-x&tag=v2.0.0&asset=zyq-x.tar.gz", Pack::tgz, false},
      {"a ZIP", "/dl/zyq-x-2.0.0.zip", Pack::zip, false},
      {"a scoped package's registry tarball", "/registry/@acme/zyq-x/-/zyq-x-2.0.0.tgz", Pack::tgz, true,
       "@acme/zyq-x"},
      {"a scoped package's registry tarball, its scope escaped", "/registry/@acme%2fzyq-x/-/zyq-x-2.0.0.tgz",
       Pack::tgz, true, "@acme/zyq-x"},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    use_package(source.package);
    offer(source.path, source.pack == Pack::zip ? test::zip_bytes(entries_) : test::tgz_bytes(entries_));
    const auto args = invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), "check_updates", "{}",
                              "update_plugin", Json{{"pluginId", name_}, {"force", true}}.dump()});
    write_profile("1.0.0");
    {
      const test::ScopedEnv preload("LD_PRELOAD", KILL_AFTER_SWAP);
      const test::ScopedEnv watched("ZYQ_KILL_AFTER_SWAP", folder().string());
      const Outcome cut = run_cut(args, {});
      ASSERT_EQ(cut.exit_code, -1) << "the run was not stopped at its swap";
    }
    const Versions stopped = versions();
    ASSERT_EQ(stopped.folder, "2.0.0");
    ASSERT_EQ(stopped.lock, "1.0.0") << "the records followed before the kill";

    // The next start.
    ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
    EXPECT_TRUE(agree(versions(), {"2.0.0"})) << describe(versions());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
      const Json entry = json_file(profile() / lock)["packages"]["node_modules/" + name_];
      EXPECT_EQ(text_at(entry, {"resolved"}),
                source.by_address ? std::optional<std::string>(server_.base_url() + source.path) : std::nullopt)
          << lock;
      EXPECT_EQ(entry.contains("integrity"), source.by_address) << lock;
    }
  }
}

// A restore stopped right after its folder swap: the next start makes npm's
// files name the restored version whatever the records saved beside the
// backup: those that pass come back, and without them (refused, empty or
// missing) the restored folder's version alone is recorded.
TEST_F(RecordsKillPoints, ARestoreKilledRightAfterTheSwapEndsAgreeingWhateverItsRecords) {
  const auto records = [&] { return npm_profile::npm_records_file_of(backup()); };
  const auto write_records = [&](const std::string& text) { std::ofstream(records(), std::ios::trunc) << text; };
  const auto name_another_packages_file = [&] {
    std::string text = test::read_file(records());
    const std::string own = "http://127.0.0.1:9/" + name_ + "/-/";
    const std::string other = "http://127.0.0.1:9/@evil/" + base_name() + "/-/";
    for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at + 1)) {
      text.replace(at, own.size(), other);
    }
    write_records(text);
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    bool by_address;
    std::string package = "zyq-x";
  };
  const std::vector<Case> cases = {
      {"records that pass", [] {}, true},
      {"records naming another package's file", name_another_packages_file, false},
      {"empty records", [&] { write_records("{}"); }, false},
      {"no records", [&] { fs::remove(records()); }, false},
      {"a scoped package's records that pass", [] {}, true, "@acme/zyq-x"},
      {"a scoped package's records naming another package's file", name_another_packages_file, false, "@acme/zyq-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_package(c.package);
    write_profile_with_backup();
    c.change();
    {
      const test::ScopedEnv preload("LD_PRELOAD", KILL_AFTER_SWAP);
      const test::ScopedEnv watched("ZYQ_KILL_AFTER_SWAP", folder().string());
      const Outcome cut =
          run_cut(scan_then("restore_backup", {{"backupPath", backup().string()}, {"pluginId", name_}}), {});
      ASSERT_EQ(cut.exit_code, -1) << "the restore was not stopped at its swap";
    }
    ASSERT_EQ(versions().folder, "1.0.0");
    ASSERT_EQ(versions().lock, "1.1.0") << "the records followed before the kill";

    // The next start.
    ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
    EXPECT_TRUE(agree(versions(), {"1.0.0"})) << describe(versions());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
      const Json entry = json_file(profile() / lock)["packages"]["node_modules/" + name_];
      EXPECT_EQ(text_at(entry, {"resolved"}),
                c.by_address ? std::optional<std::string>(installed_address("1.0.0")) : std::nullopt)
          << lock << " " << entry.dump();
    }
  }
}

// The profile's own files cannot be written (a read-only mount, which binds
// the superuser too), while node_modules and the backups can: the folder
// step goes through, the reply says that npm's records were not written,
// the journal stays, and the next start finishes the records.
TEST_F(RecordsKillPoints, RecordsThatCannotBeWrittenAreReportedAndFinishedAtTheNextStart) {
  // Arguments: the profile, then the program to run with its arguments.
  constexpr std::string_view kReadOnlyProfile =
      "p=\"$1\"; shift; mount --bind \"$p/node_modules\" \"$p/node_modules\" && "
      "mount --bind \"$p/.updater_backups\" \"$p/.updater_backups\" && mount --rbind \"$p\" \"$p\" && "
      "mount -o remount,bind,ro \"$p\" && exec \"$@\"";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string reply;
    std::optional<std::string> folder;
  };
  const std::string not_written = "，但 npm 的记录未能写入，将在下次启动时补写: IO错误: 无法写入 " +
                                  (profile() / "package.json").string() + ": ";
  const std::vector<Case> cases = {
      {.name = "update_plugin",
       .prepare = [&] { write_profile("1.0.0"); },
       .args = invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), "check_updates", "{}",
                       "update_plugin", R"({"pluginId":"zyq-x","force":true})"}),
       .reply = "\"其他错误: 插件目录已更新" + not_written,
       .folder = "2.0.0"},
      {.name = "restore_backup",
       .prepare = [&] { write_profile_with_backup(); },
       .args = scan_then("restore_backup", {{"backupPath", backup().string()}, {"pluginId", "zyq-x"}}),
       .reply = "\"其他错误: 插件目录已恢复" + not_written,
       .folder = "1.0.0"},
      {.name = "uninstall_plugin",
       .prepare = [&] { write_profile("1.0.0"); },
       .args = scan_then("uninstall_plugin", {{"pluginId", "zyq-x"}}),
       .reply = "\"其他错误: 卸载失败: 其他错误: 插件目录已移除" + not_written,
       .folder = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    fs::create_directories(backups());
    const std::string package_before = test::read_file(profile() / "package.json");
    std::vector<std::string> arguments = {"--user", "--map-root-user", "--mount", "sh", "-c",
                                          std::string(kReadOnlyProfile), "sh", profile().string()};
    arguments.insert(arguments.end(), c.args.begin(), c.args.end());
    const auto ran = platform::run_child({.program = "unshare",
                                          .lookup = platform::ProgramLookup::SearchPath,
                                          .arguments = arguments,
                                          .time_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(last_reply(ran->out).starts_with(c.reply)) << ran->out << ran->err;
    EXPECT_EQ(test::read_file(profile() / "package.json"), package_before);
    EXPECT_TRUE(fs::exists(npm_profile::records_journal_file_of(folder())));

    // The next start.
    ASSERT_EQ(run_cut(invoke({"get_config", "{}"}), {}).exit_code, 0);
    EXPECT_TRUE(agree(versions(), {c.folder})) << describe(versions());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A run whose records journal cannot be written (a folder holds its name,
// which stops the superuser too) stops before its folder step: no later
// start could make npm's files follow a folder changed without a journal,
// and a restore that went on replied success with the folder at 1.0.0 and
// npm's files at 1.1.0. The reply says so, and the plugin folder, npm's
// files and the rest of the profile stay as they were, with nothing of ours
// left. The backup an uninstall or an update makes before that is theirs to
// keep and is not looked at here.
TEST_F(RecordsKillPoints, ARunThatCannotWriteItsJournalLeavesTheProfileAsItWas) {
  const std::string stopped = "其他错误: 无法写入 npm 记录日志，插件目录未改动: IO错误: ";
  const fs::path pack = home_.path("pack.zip");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string reply;  // how the last reply begins
  };
  const std::vector<Case> cases = {
      {.name = "update_plugin",
       .prepare = [&] { write_profile("1.0.0"); },
       .args = invoke({"scan_plugins", Json{{"directory", profile().string()}}.dump(), "check_updates", "{}",
                       "update_plugin", R"({"pluginId":"zyq-x","force":true})"}),
       .reply = "\"" + stopped},
      {.name = "restore_backup",
       .prepare = [&] { write_profile_with_backup(); },
       .args = scan_then("restore_backup", {{"backupPath", backup().string()}, {"pluginId", "zyq-x"}}),
       .reply = "\"" + stopped},
      {.name = "uninstall_plugin",
       .prepare = [&] { write_profile("1.0.0"); },
       .args = scan_then("uninstall_plugin", {{"pluginId", "zyq-x"}}),
       .reply = "\"其他错误: 卸载失败: " + stopped},
      {.name = "offline_apply",
       .prepare =
           [&] {
             write_profile("1.0.0");
             test::write_bytes(pack, test::zip_bytes({
                                         test::file_entry("node_modules/zyq-x/package.json",
                                                          R"({"name":"zyq-x","version":"2.0.0"})"),
                                         test::file_entry("node_modules/zyq-x/lib/old-0.js", "from the pack"),
                                     }));
           },
       .args = invoke({"offline_apply", Json{{"path", pack.string()}}.dump()}),
       .reply = "\"" + stopped},
  };
  const fs::path journal = npm_profile::records_journal_file_of(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Not empty, so that the refusal of a planted journal cannot remove it.
    fs::create_directories(journal / "taken");
    const updates_test::Tree before = updates_test::tree_of(profile(), ".updater_backups");

    const auto ran = platform::run_captured(c.args, std::chrono::seconds(60));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status.exit_code(), 1);
    EXPECT_TRUE(last_reply(ran->out).starts_with(c.reply)) << ran->out << ran->err;
    EXPECT_EQ(differences(before, updates_test::tree_of(profile(), ".updater_backups")), std::vector<std::string>{});
    fs::remove_all(journal);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zyq::updates
