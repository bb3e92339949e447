// offline_apply stopped by SIGKILL before each of its system calls in turn
// never leaves a plugin folder a mix: every plugin folder the pack names is
// its old self or the pack's, whole, and files outside them are as they
// were. What an interrupted run leaves are the new trees it was building,
// under recognisable hidden names (in a folder at the top of the plugin
// folder, beside a plugin folder in node_modules or in a group's folder):
// the next start removes them all, and applying the pack again finishes
// the job. Into a profile of npm's, the next start then makes
// npm's files name every plugin folder the pack wrote into at the version
// the folder holds, and leaves no journal behind.
//
// CI runs a sample of kill points; ZYQ_KILL_POINTS=all runs them all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "inventory/package_texts.h"
#include "inventory/plugin_folder_walk.h"
#include "settling/stopped_runs.h"
#include "support/archive_builder.h"
#include "support/scoped_env.h"
#include "support/stderr_child.h"
#include "support/syscall_kill.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using updates_test::Tree;
using updates_test::tree_of;

// Relative path -> content.
using Files = std::map<std::string, std::string>;

// Large files take many writes each, so many kill points fall inside one.
Files old_files() {
  return {
      {"node_modules/zyq-a/index.js", test::noise(150'000, 1)},
      {"node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})"},
      {"node_modules/zyq-a/keep.txt", "not in the pack"},
      {"node_modules/zyq-b/dist/main.js", test::noise(90'000, 2)},
      {"node_modules/zyq-b/package.json", R"({"name":"zyq-b","version":"1.0.0"})"},
  };
}

Files new_files() {
  return {
      {"node_modules/zyq-a/index.js", test::noise(120'000, 3)},
      {"node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"2.0.0"})"},
      {"node_modules/zyq-a/lib/added.js", test::noise(60'000, 4)},
      {"node_modules/zyq-b/dist/main.js", test::noise(110'000, 5)},
      {"node_modules/zyq-b/package.json", R"({"name":"zyq-b","version":"2.0.0"})"},
  };
}

// A plain folder whose plugins lie in folders that only group them. The
// walk lists the first plugin of a group as the folder lists them, so the
// pack carries that one of grp/a and grp/b, and more/x; the other plugin of
// grp stays out of it.
Files group_old_files() {
  return {
      {"grp/a/plugin.manifest.json", test::manifest_json("zyq-a", "A", R"("current_version": "1.0.0")")},
      {"grp/a/index.js", test::noise(150'000, 11)},
      {"grp/a/keep.txt", "not in the pack"},
      {"grp/b/plugin.manifest.json", test::manifest_json("zyq-b", "B", R"("current_version": "1.0.0")")},
      {"grp/b/data.txt", "the second plugin of the group"},
      {"more/x/plugin.manifest.json", test::manifest_json("zyq-x", "X", R"("current_version": "1.0.0")")},
      {"more/x/dist/main.js", test::noise(90'000, 12)},
  };
}

Files group_new_files() {
  return {
      {"grp/a/plugin.manifest.json", test::manifest_json("zyq-a", "A", R"("current_version": "2.0.0")")},
      {"grp/a/index.js", test::noise(120'000, 13)},
      {"grp/a/lib/added.js", test::noise(60'000, 14)},
      {"grp/b/plugin.manifest.json", test::manifest_json("zyq-b", "B", R"("current_version": "2.0.0")")},
      {"grp/b/data.txt", test::noise(80'000, 16)},
      {"more/x/plugin.manifest.json", test::manifest_json("zyq-x", "X", R"("current_version": "2.0.0")")},
      {"more/x/dist/main.js", test::noise(110'000, 15)},
  };
}

// A new tree of a plugin folder (beside it, or in the apply's folder of new
// trees at the top), an old one moved aside, or a file inside one.
bool is_interrupted_work(const std::string& path) {
  static const std::regex shape(R"((.*/)?(\.partial-[^/]*|\.[^/]+\.replace-[A-Za-z0-9]{6}(\.old)?)(/.*)?)");
  return std::regex_match(path, shape);
}

// The plugin folder a file lies in: node_modules/NAME or GROUP/NAME.
std::string plugin_folder_of(const std::string& name) {
  const auto second = name.find('/', name.find('/') + 1);
  return name.substr(0, second);
}

// The files of `files` in `folder`.
Files files_in(const Files& files, const std::string& folder) {
  Files inside;
  for (const auto& [name, content] : files) {
    if (plugin_folder_of(name) == folder) inside[name] = content;
  }
  return inside;
}

// What the target holds once the pack is applied: every plugin folder it
// names as the pack has it, everything else as before.
Files applied(const Files& before, const Files& packed) {
  Files after = packed;
  for (const auto& [name, content] : before) {
    if (files_in(packed, plugin_folder_of(name)).empty()) after[name] = content;
  }
  return after;
}

class OfflineApplyKillPoints : public testing::Test {
 protected:
  fs::path target() const { return home_.path("plugins"); }

  void write_tree(const Files& files) const {
    fs::remove_all(target());
    for (const auto& [name, content] : files) home_.write("plugins/" + name, content);
  }

  // The files of `files` in the plugin folders the walk lists in the
  // target.
  Files in_listed_folders(const Files& files) const {
    std::set<std::string> listed;
    for (const inventory::ListedFolder& found : inventory::list_plugin_folders(target(), inventory::DiskTreeView()).folders) {
      fs::path folder;
      for (const std::string& name : found.names) folder /= name;
      listed.insert(folder.generic_string());
    }
    Files carried;
    for (const auto& [name, content] : files) {
      if (listed.contains(plugin_folder_of(name))) carried[name] = content;
    }
    return carried;
  }

  std::string write_pack(const Files& files) const {
    std::vector<test::ArchiveEntry> entries;
    for (const auto& [name, content] : files) entries.push_back(test::file_entry(name, content));
    const fs::path pack = home_.path("pack.zip");
    test::write_bytes(pack, test::zip_bytes(entries));
    return pack.string();
  }

  // The files now in the target, and the trees an interrupted run left
  // (each named once, not the entries inside it).
  std::pair<Files, std::vector<std::string>> files_now() const {
    Files files;
    std::vector<std::string> leftovers;
    for (const auto& [name, kind] : tree_of(target())) {
      if (is_interrupted_work(name)) {
        if (!is_interrupted_work(fs::path(name).parent_path().string())) leftovers.push_back(name);
        continue;
      }
      if (!kind.starts_with("file ")) continue;
      files[name] = kind.substr(std::string("file 644 ").size());
    }
    files.erase(".updater-install.lock");
    return {files, leftovers};
  }

  // Every plugin folder that `packed` names holds exactly its files of
  // `before` or exactly those of `packed`; every other file of `before` is
  // as it was.
  void expect_old_or_new(const Files& before, const Files& packed) const {
    const Files now = files_now().first;
    std::set<std::string> folders;
    for (const auto& [name, content] : packed) folders.insert(plugin_folder_of(name));
    for (const std::string& folder : folders) {
      const Files inside = files_in(now, folder);
      ASSERT_TRUE(inside == files_in(before, folder) || inside == files_in(packed, folder))
          << folder << " is neither its old self nor the pack's (" << inside.size() << " files)";
    }
    for (const auto& [name, content] : before) {
      if (folders.contains(plugin_folder_of(name))) continue;
      ASSERT_EQ(now.count(name) ? now.at(name) : "(gone)", content) << name;
    }
  }

  test::TempHome home_;
};

// A plain plugin folder before and the pack applied into it.
struct PlainFolderSweep {
  std::string name;
  Files before;
  Files packed;
  long sample;  // kill points tried by default
};

void PrintTo(const PlainFolderSweep& sweep, std::ostream* out) { *out << sweep.name; }

class PlainFolderKillPoints : public OfflineApplyKillPoints, public testing::WithParamInterface<PlainFolderSweep> {};

TEST_P(PlainFolderKillPoints, EveryFileIsOldOrNewAtEveryKillPoint) {
  const PlainFolderSweep& sweep = GetParam();
  write_tree(sweep.before);
  // The pack carries exactly the plugin folders the walk lists, one in each
  // top folder the row packs.
  const Files packed = in_listed_folders(sweep.packed);
  const auto top_folders = [](const Files& files) {
    std::set<std::string> tops;
    for (const auto& [name, content] : files) tops.insert(name.substr(0, name.find('/')));
    return tops;
  };
  ASSERT_EQ(top_folders(packed), top_folders(sweep.packed));
  const std::string pack = write_pack(packed);
  const std::vector<std::string> args = {OFFLINE_APPLY_KILL_DRIVER, pack, target().string()};
  // A folder that held a node_modules before keeps npm's files as it had
  // them (none).
  const Files after = applied(sweep.before, packed);
  const std::pair<Files, std::vector<std::string>> done = {after, {}};

  const test::TracedRun full = test::run_traced(args, true);
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_EQ(files_now(), done);
  ASSERT_GT(full.calls_after_mark, 40);

  int held = 0;
  for (long point : test::kill_points(full.calls_after_mark, sweep.sample)) {
    SCOPED_TRACE("killed at system call " + std::to_string(point) + " of " + std::to_string(full.calls_after_mark));
    write_tree(sweep.before);
    const test::TracedRun cut = test::run_traced(args, true, point);
    // A run may make a few calls fewer than the counted one and finish
    // before the last points.
    if (!cut.killed) {
      ASSERT_EQ(cut.exit_code, 0);
    }
    expect_old_or_new(sweep.before, packed);
    if (HasFatalFailure()) return;

    // The next start finishes or removes every tree the killed run left,
    // wherever it lies (a killed write of npm's package.json leaves its
    // temporary file to it); then applying the pack again finishes the
    // job.
    settling::settle_stopped_runs({target()}, npm_profile::RecordSources{});
    const auto started = files_now();
    EXPECT_EQ(started.second, std::vector<std::string>{}) << "left by the killed run after the next start";
    expect_old_or_new(sweep.before, packed);
    if (HasFatalFailure()) return;
    ASSERT_EQ(test::run_traced(args, false).exit_code, 0);
    const auto finished = files_now();
    EXPECT_EQ(finished, done);
    if (started.second.empty() && finished == done) ++held;
  }
  std::printf("offline_apply into a plain folder (%s): kill points held: %d\n", sweep.name.c_str(), held);
  RecordProperty("kill_points_held", held);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, PlainFolderKillPoints,
                         testing::Values(PlainFolderSweep{"node_modules", old_files(), new_files(), 64},
                                         PlainFolderSweep{"group_folder", group_old_files(), group_new_files(), 24}),
                         [](const testing::TestParamInfo<PlainFolderSweep>& row) { return row.param.name; });

// The pack of the npm sweep: both plugins of the profile and one it does
// not have yet.
Files npm_new_files() {
  Files files = new_files();
  files["node_modules/zyq-c/index.js"] = test::noise(40'000, 6);
  files["node_modules/zyq-c/package.json"] = R"({"name":"zyq-c","version":"1.0.0"})";
  return files;
}

// npm's files of the profile with zyq-a and zyq-b at 1.0.0.
Files npm_records() {
  const Json dependencies = {{"zyq-a", "^1.0.0"}, {"zyq-b", "^1.0.0"}};
  const Json entries = {{"node_modules/zyq-a", {{"version", "1.0.0"}}}, {"node_modules/zyq-b", {{"version", "1.0.0"}}}};
  Json lock = {{"name", "profile"}, {"version", "1.0.0"}, {"lockfileVersion", 3}, {"packages", entries}};
  const Json hidden = lock;
  lock["requires"] = true;
  lock["packages"][""] = {{"name", "profile"}, {"version", "1.0.0"}, {"dependencies", dependencies}};
  return {
      {"package.json", Json{{"name", "profile"}, {"version", "1.0.0"}, {"dependencies", dependencies}}.dump(2)},
      {"package-lock.json", lock.dump(2)},
      {"node_modules/.package-lock.json", hidden.dump(2)},
  };
}

std::optional<std::string> text_at(const fs::path& file, const std::vector<std::string>& keys) {
  const Json document = Json::parse(test::read_file(file), nullptr, false);
  const Json* at = &document;
  for (const std::string& key : keys) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  return at->is_string() ? std::optional<std::string>(at->get<std::string>()) : std::nullopt;
}

// What npm's files of the profile at `profile` say of `plugin` against what
// its folder holds: empty when they agree (the folder's version, "^" to it
// as the dependency; nothing when the folder holds no version).
std::string records_disagree(const fs::path& profile, const std::string& plugin) {
  const std::string entry = "node_modules/" + plugin;
  const auto folder = text_at(profile / entry / "package.json", {"version"});
  const std::vector<std::optional<std::string>> records = {
      text_at(profile / "package.json", {"dependencies", plugin}),
      text_at(profile / "package-lock.json", {"packages", "", "dependencies", plugin}),
      text_at(profile / "package-lock.json", {"packages", entry, "version"}),
      text_at(profile / "node_modules/.package-lock.json", {"packages", entry, "version"}),
  };
  const std::vector<std::optional<std::string>> expected = {
      folder ? std::optional("^" + *folder) : std::nullopt, folder ? std::optional("^" + *folder) : std::nullopt,
      folder, folder};
  if (records == expected) return {};
  std::string said = plugin + " holds " + folder.value_or("(none)") + ", npm's files say";
  for (const auto& record : records) said += " " + record.value_or("(none)");
  return said;
}

// Journals of npm's records, temporary files of npm's files and new trees
// of plugin folders left in the profile.
std::vector<std::string> records_leftovers(const fs::path& profile) {
  std::vector<std::string> found;
  for (const fs::path& place : {profile, profile / "node_modules"}) {
    for (const auto& entry : fs::directory_iterator(place)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".npm-journal.json") || name.ends_with(".tmp") || is_interrupted_work(name)) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

TEST_F(OfflineApplyKillPoints, IntoAnNpmProfileTheNextStartLeavesNpmsFilesNamingWhatEachFolderHolds) {
  const Files packed = npm_new_files();
  const std::string pack = write_pack(packed);
  const std::vector<std::string> args = {OFFLINE_APPLY_KILL_DRIVER, pack, target().string()};
  const Files before = old_files();
  const auto write_profile = [&] {
    write_tree(before);
    for (const auto& [name, content] : npm_records()) home_.write("plugins/" + name, content);
  };
  const std::vector<std::string> plugins = {"zyq-a", "zyq-b", "zyq-c"};

  write_profile();
  const test::TracedRun full = test::run_traced(args, true);
  ASSERT_EQ(full.exit_code, 0);
  for (const std::string& plugin : plugins) EXPECT_EQ(records_disagree(target(), plugin), "");
  ASSERT_EQ(text_at(target() / "package.json", {"dependencies", "zyq-c"}), "^1.0.0");
  ASSERT_GT(full.calls_after_mark, 40);

  int held = 0;
  for (long point : test::kill_points(full.calls_after_mark, 24)) {
    SCOPED_TRACE("killed at system call " + std::to_string(point) + " of " + std::to_string(full.calls_after_mark));
    write_profile();
    const test::TracedRun cut = test::run_traced(args, true, point);
    if (!cut.killed) {
      ASSERT_EQ(cut.exit_code, 0);
    }
    // npm's files are checked against the folders once the next start is
    // done.
    expect_old_or_new(before, packed);
    if (HasFatalFailure()) return;

    // The next start.
    settling::settle_stopped_runs({target()}, npm_profile::RecordSources{});
    bool agreed = true;
    for (const std::string& plugin : plugins) {
      const std::string disagreement = records_disagree(target(), plugin);
      EXPECT_EQ(disagreement, "");
      agreed = agreed && disagreement.empty();
    }
    EXPECT_EQ(records_leftovers(target()), std::vector<std::string>{});
    if (agreed) ++held;
  }
  std::printf("offline_apply into an npm profile: kill points held: %d\n", held);
  RecordProperty("kill_points_held", held);
}

}  // namespace
}  // namespace zyq::snapshots

namespace zyq::snapshots {
namespace {

// The reply of a run of the driver: its exit code and its standard error.
std::pair<int, std::string> run_driver(const std::vector<std::string>& args) {
  const test::StderrChild child = test::start_with_stderr_pipe(args);
  std::string err;
  char block[4096];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, child.err)) > 0;) err.append(block, read);
  std::fclose(child.err);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// A failure that still comes once a plugin folder is in place (a rename the
// file system refuses) tells which folders are already the pack's and where
// the ones they replaced are kept; the folder that failed stays as it was.
TEST_F(OfflineApplyKillPoints, AFailureAfterAFolderIsInPlaceNamesThePlacedFoldersAndTheirBackups) {
  const auto manifest = [](const std::string& id, const std::string& version) {
    return test::manifest_json(id, id, R"("current_version": ")" + version + R"(")");
  };
  const Files before = {{"notes/plugin.manifest.json", manifest("zyq-notes", "1.0.0")},
                        {"notes/data.txt", "the user's"},
                        {"second/plugin.manifest.json", manifest("zyq-second", "1.0.0")}};
  const Files packed = {{"notes/plugin.manifest.json", manifest("zyq-notes", "2.0.0")},
                        {"second/plugin.manifest.json", manifest("zyq-second", "2.0.0")}};
  write_tree(before);
  const std::string pack = write_pack(packed);
  const fs::path backups = home_.path("backups");
  std::pair<int, std::string> reply;
  {
    const test::ScopedEnv preload("LD_PRELOAD", FAIL_SWAP_INTO);
    const test::ScopedEnv failing("ZYQ_FAIL_SWAP_INTO", (target() / "second").string());
    reply = run_driver({OFFLINE_APPLY_KILL_DRIVER, pack, target().string(), backups.string()});
  }
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(backups)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 2u);
  std::ranges::sort(kept);
  ASSERT_TRUE(kept[0].filename().string().starts_with("zyq-notes_")) << kept[0];
  EXPECT_EQ(reply.first, 1);
  EXPECT_EQ(reply.second, "IO错误: Input/output error (os error 5)；已放入离线包中的插件文件夹: " +
                              (target() / "notes").string() + "（原文件夹备份于 " + kept[0].string() + "）\n");
  EXPECT_EQ(files_now().first, (Files{{"notes/plugin.manifest.json", manifest("zyq-notes", "2.0.0")},
                                      {"second/plugin.manifest.json", manifest("zyq-second", "1.0.0")}}));
  EXPECT_EQ(tree_of(kept[0]).at("data.txt"), "file 644 the user's");
}

}  // namespace
}  // namespace zyq::snapshots
