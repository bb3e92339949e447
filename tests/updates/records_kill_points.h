// The fixture and the means of the kill sweeps that run our commands
// through invoke-command and stop them with SIGKILL at chosen moments: a
// profile with npm's records of a realistic size, the maker's service on a
// fake server, a run cut after an anchor line of its output, and what a
// finished or recovered run must never leave behind.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "npm_profile/npm_records.h"
#include "support/later_removals.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/stderr_child.h"
#include "support/temp_home.h"
#include "updates/offered_update.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr int kLockEntries = 6000;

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

inline Outcome run_cut(const std::vector<std::string>& args, const Cut& cut) {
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

inline std::optional<std::string> text_at(const Json& value, const std::vector<std::string>& keys) {
  const Json* at = &value;
  for (const std::string& key : keys) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  return at->is_string() ? std::optional<std::string>(at->get<std::string>()) : std::nullopt;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

inline Json json_file(const fs::path& file) { return Json::parse(test::read_file(file), nullptr, false); }

// The last line that invoke-command wrote: the last command's reply.
inline std::string last_reply(const std::string& out) {
  const std::size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return out.substr(last == std::string::npos ? 0 : last + 1);
}

// The paths at which two folder trees differ, so that a failure names them
// rather than printing npm's lock files whole.
inline std::vector<std::string> differences(const Tree& before, const Tree& after) {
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

inline std::string describe(const Versions& v) {
  const auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("(none)"); };
  return "folder " + text(v.folder) + ", package.json " + text(v.dependency) + ", lock root " + text(v.lock_root) +
         ", lock " + text(v.lock) + ", node_modules lock " + text(v.hidden_lock);
}

class RecordsKillPoints : public testing::Test {
 protected:
  RecordsKillPoints() {
    use_package("zyq-x");
    offer("/dl/zyq-x-2.0.0.tgz", test::tgz_bytes(entries_));
    env_ = endpoints_at(server_);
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
    offer_update(server_, name_, "2.0.0", path, archive, test::FakeReply{.body = archive});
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
    // What the last round left to be removed after its reply, or a start
    // finishes in the background, is gone first.
    for (const fs::path& folder : {profile(), profile() / "node_modules"}) {
      if (fs::exists(folder)) EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
    }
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
    for (const std::string& name : names_in(home_.home() / ".config/zyq-plugin-updater/locks")) {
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

}  // namespace zyq::updates_test
