// The start-up repair of bundle installs that a killed program left
// unfinished: what it restores, what it must leave alone, and how it
// rewrites the journal.
#include "bundles/install_recovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "bundles/install_journal.h"
#include "bundles/npm_group_record.h"
#include "bundles/profile_tree.h"
#include "folder_tools/install_lock.h"
#include "platform/process_group_child.h"
#include "platform/process_table.h"
#include "platform/temporary_name.h"
#include "support/process_probe.h"
#include "support/temp_home.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

constexpr const char* kJournal = "profile/.updater_backups/bundle_installs.json";

// A record as a run writes it; the run began 2025-01-01 00:00 local time.
std::string record(std::string_view result, std::string_view plugins, std::string_view id = R"("bundleId":"b1",)") {
  return R"({"time":"2025-01-01T00:00:00.5+08:00",)" + std::string(id) + R"("version":"1",)" + R"("result":")" +
         std::string(result) + R"(","plugins":[)" + std::string(plugins) + "]}";
}

std::string plugin(std::string_view ref, std::string_view status) {
  return R"({"pluginRef":")" + std::string(ref) + R"(","status":")" + std::string(status) + R"(","detail":""})";
}

class Recovery : public testing::Test {
 protected:
  Recovery() { home_.write("profile/package.json", "{}"); }
  fs::path profile() const { return home_.path("profile"); }
  void put(std::string_view name, std::string_view content) const {
    home_.write("profile/node_modules/" + std::string(name) + "/package.json", content);
  }
  void backup(std::string_view folder, std::string_view content) const {
    home_.write("profile/.updater_backups/" + std::string(folder) + "/package.json", content);
  }
  std::string content(std::string_view name) const {
    return home_.read("profile/node_modules/" + std::string(name) + "/package.json");
  }
  test::TempHome home_;
};

TEST_F(Recovery, NoJournalNoActionsAndNothingCreated) {
  EXPECT_TRUE(recover_interrupted_installs(profile()).empty());
  EXPECT_FALSE(fs::exists(home_.path("profile/.updater_backups")));
  EXPECT_TRUE(recover_interrupted_installs(home_.path("missing")).empty());
}

TEST_F(Recovery, FinishedRunsAreLeftByteForByte) {
  put("a", "half");
  const std::string journals[] = {
      record("committed", plugin("a", "ok")) + "\r\n\r\n  \n" + record("failed", plugin("a", "failed")),
      record("running", plugin("a", "pending")) + "\n" + record("running", plugin("a", "failed")) + "\r\n" +
          record("committed", plugin("a", "ok")) + "\n",
      "not json\n" + record("rolled_back", "") + "\n",
  };
  for (const std::string& journal : journals) {
    home_.write(kJournal, journal);
    const Tree before = tree_of(profile());
    EXPECT_TRUE(recover_interrupted_installs(profile()).empty()) << journal;
    EXPECT_EQ(tree_of(profile()), before) << journal;
  }
}

TEST_F(Recovery, RestoresFromTheNewestExactBackupOfTheRunAndRemovesWhatItInstalled) {
  put("x", "half x");
  put("@scope/pkg", "half scoped");
  put("fresh", "half fresh");
  put("untouched", "mine");
  put("other", "not in the journal");
  backup("x_20241231_235959", "older than the run");
  backup("x_20250101_101010", "x backup 1");
  backup("x_20250102_090000", "x backup 2");
  backup("x_20250102_090000_x", "not a backup name");
  backup("x_b_20250103_000000", "x_b's backup");
  backup("@scope_pkg_20250101_000000_2", "scoped backup");
  backup("untouched_20250101_000001", "untouched backup");
  const std::string journal = "garbage line\r\n" + record("committed", plugin("x", "ok")) + "\r\n\r\n" +
                              record("running", plugin("x", "pending") + "," + plugin("@scope/pkg", "pending") + "," +
                                                    plugin("fresh", "pending") + "," + plugin("untouched", "pending")) +
                              "\r\n" +
                              record("running", plugin("x", "ok") + "," + plugin("@scope/pkg", "ok") + "," +
                                                    plugin("fresh", "failed") + "," + plugin("untouched", "pending")) +
                              "\r\n";
  home_.write(kJournal, journal);

  const auto actions = recover_interrupted_installs(profile());
  const std::string root = home_.path("profile/.updater_backups").string();
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "检测到未完成的组合包安装「b1」，开始恢复…",
                         "x: 已从备份恢复（" + root + "/x_20250102_090000）",
                         "@scope/pkg: 已从备份恢复（" + root + "/@scope_pkg_20250101_000000_2）",
                         "fresh: 无备份，已移除半装目录",
                         "package.json 与锁文件: 无备份，保持现状",
                     }));
  EXPECT_EQ(content("x"), "x backup 2");
  EXPECT_EQ(content("@scope/pkg"), "scoped backup");
  EXPECT_FALSE(fs::exists(home_.path("profile/node_modules/fresh")));
  EXPECT_EQ(content("untouched"), "mine");
  EXPECT_EQ(content("other"), "not in the journal");
  EXPECT_TRUE(fs::exists(home_.path("profile/.updater_backups/x_20250102_090000"))) << "backups stay";

  // LF line ends, blank lines gone, other lines in place, both records of
  // the run repaired with sorted keys and a UTC time.
  const std::string rewritten = home_.read(kJournal);
  const auto first_end = rewritten.find('\n');
  EXPECT_EQ(rewritten.substr(0, first_end + 1), "garbage line\n");
  EXPECT_EQ(rewritten.find('\r'), std::string::npos);
  const std::regex repaired(
      R"(\{"bundleId":"b1","plugins":\[.*\],"result":"recovered","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","version":"1"\})");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < rewritten.size();) {
    const auto end = rewritten.find('\n', start);
    lines.push_back(rewritten.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << rewritten;
  EXPECT_EQ(lines[1], record("committed", plugin("x", "ok")));
  EXPECT_TRUE(std::regex_match(lines[2], repaired)) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], repaired)) << lines[3];
  EXPECT_NE(lines[3].find(R"({"detail":"","pluginRef":"fresh","status":"failed"})"), std::string::npos) << lines[3];

  // Repaired once: the next start finds nothing to do.
  EXPECT_TRUE(recover_interrupted_installs(profile()).empty());
}

// A run names its backups in its records: exactly those are restored,
// whatever the clock did during the run or however the record's time reads,
// and nothing else of the backup root is taken for them.
TEST(RecoveryOfNamedBackups, RestoresWhatTheRunNamed) {
  struct Case {
    const char* name;
    std::string time;
    std::string x_backup;
    std::string x_action;
    std::string x_after;
  };
  const Case cases[] = {
      {"clock stepped back", "2025-01-01T00:00:00.5+08:00", "x_20241231_235959", "已从备份恢复", "x backup"},
      {"damaged time", "not a time", "x_20241231_235959", "已从备份恢复", "x backup"},
      {"a name leading elsewhere", "2025-01-01T00:00:00.5+08:00", "x_20241231_235959/../../../outside",
       "无备份，已移除半装目录", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    home.write("profile/package.json", "new");
    home.write("profile/node_modules/x/package.json", "half x");
    home.write("profile/node_modules/fresh/package.json", "half fresh");
    home.write("profile/.updater_backups/x_20241231_235959/package.json", "x backup");
    home.write("profile/.updater_backups/x_20250102_090000/package.json", "not this run's");
    home.write("profile/.updater_backups/.bundle-profile_20241231_235958/package.json", "old");
    home.write("outside/package.json", "must stay");
    nlohmann::json first = nlohmann::json::parse(record("running", plugin("x", "pending") + "," + plugin("fresh", "pending")));
    first["time"] = c.time;
    nlohmann::json last = nlohmann::json::parse(record("running", plugin("x", "ok") + "," + plugin("fresh", "failed")));
    last["time"] = c.time;
    last["backups"] = {{"x", c.x_backup}};
    last["profileBackup"] = ".bundle-profile_20241231_235958";
    home.write(kJournal, first.dump() + "\n" + last.dump() + "\n");

    const fs::path profile = home.path("profile");
    const auto actions = recover_interrupted_installs(profile);
    const std::string root = home.path("profile/.updater_backups").string();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_TRUE(actions[1].starts_with("x: " + c.x_action)) << actions[1];
    EXPECT_EQ(actions[2], "fresh: 无备份，已移除半装目录");
    EXPECT_EQ(actions[3], "package.json 与锁文件: 已从备份恢复（" + root + "/.bundle-profile_20241231_235958）");
    if (c.x_after.empty()) {
      EXPECT_FALSE(fs::exists(profile / "node_modules/x"));
    } else {
      EXPECT_EQ(home.read("profile/node_modules/x/package.json"), c.x_after);
    }
    EXPECT_FALSE(fs::exists(profile / "node_modules/fresh"));
    EXPECT_EQ(home.read("profile/package.json"), "old");
    EXPECT_EQ(home.read("outside/package.json"), "must stay");
  }
}

TEST_F(Recovery, PutsBackTheProfileFilesAndRemovesNpmLeftovers) {
  put("a", "half");
  home_.write("profile/package.json", "new");
  home_.write("profile/package-lock.json", "new lock");
  home_.write("profile/node_modules/.a-12345678/package.json", "npm's old copy");
  home_.write("profile/.updater_backups/.bundle-profile_20250101_000000/package.json", "old");
  home_.write(kJournal, record("running", plugin("a", "pending")) + "\n" + record("running", plugin("a", "failed")));
  const auto actions = recover_interrupted_installs(profile());
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[1], "a: 无备份，已移除半装目录");
  EXPECT_TRUE(actions[2].starts_with("package.json 与锁文件: 已从备份恢复（")) << actions[2];
  EXPECT_EQ(home_.read("profile/package.json"), "old");
  EXPECT_FALSE(fs::exists(home_.path("profile/package-lock.json")));
  EXPECT_FALSE(fs::exists(home_.path("profile/node_modules/.a-12345678")));
  EXPECT_FALSE(fs::exists(home_.path("profile/node_modules/a")));
}

TEST_F(Recovery, ARunKilledBeforeNpmStartedChangesNothing) {
  put("a", "mine");
  backup("a_20250101_000000", "a backup");
  home_.write(kJournal, record("running", plugin("a", "pending")) + "\n");
  const Tree before = bundles_test::profile_tree(profile());
  EXPECT_EQ(recover_interrupted_installs(profile()),
            std::vector<std::string>{"检测到未完成的组合包安装「b1」，开始恢复…"});
  EXPECT_EQ(bundles_test::profile_tree(profile()), before);
  EXPECT_NE(home_.read(kJournal).find(R"("result":"recovered")"), std::string::npos);
}

TEST_F(Recovery, OddRecordsAndHostileReferences) {
  put("ok-one", "half");
  home_.write("outside/package.json", "must stay");
  home_.write(kJournal, record("running", R"("not an array")", "") + "\n" +
                            record("running", plugin("../../outside", "failed") + "," + plugin("", "ok") + "," +
                                                  R"({"pluginRef":7,"status":"ok"})" + "," + plugin(" ok-one", "ok"),
                                   R"("bundleId":5,)") +
                            "\n");
  const auto actions = recover_interrupted_installs(profile());
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "检测到未完成的组合包安装「?」，开始恢复…",
                         "检测到未完成的组合包安装「?」，开始恢复…",
                         "../../outside: 不是合法的 npm 包名，跳过",
                         " ok-one: 不是合法的 npm 包名，跳过",
                     }));
  EXPECT_EQ(home_.read("outside/package.json"), "must stay");
  EXPECT_EQ(content("ok-one"), "half");
}

TEST_F(Recovery, AProfileAnotherInstallHoldsIsLeftToIt) {
  put("a", "half");
  home_.write(kJournal, record("running", plugin("a", "failed")) + "\n");
  const std::string journal = home_.read(kJournal);
  auto held = folder_tools::lock_install_target(profile());
  ASSERT_TRUE(held);
  const auto actions = recover_interrupted_installs(profile());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_NE(actions[0].find("正被另一个安装占用"), std::string::npos);
  EXPECT_EQ(content("a"), "half");
  EXPECT_EQ(home_.read(kJournal), journal);
}

// A write of the journal or of the npm group record that a kill cut short
// leaves its temporary file: it goes once no install holds the profile,
// with or without a run to repair. Another file's temporary is not ours.
TEST_F(Recovery, TemporariesOfKilledRecordWritesGoOnceNoInstallHoldsTheProfile) {
  const std::string backups = "profile/.updater_backups/";
  const std::string journal_temporary = backups + platform::temporary_name_beside(kJournalFileName);
  const std::string group_temporary = backups + platform::temporary_name_beside(kNpmGroupFileName);
  const std::string other_temporary = backups + platform::temporary_name_beside("notes.json");
  for (const bool with_unfinished_run : {false, true}) {
    SCOPED_TRACE(with_unfinished_run ? "with an unfinished run" : "alone");
    if (with_unfinished_run) home_.write(kJournal, record("running", plugin("a", "pending")) + "\n");
    home_.write(journal_temporary, "{\"time\":");
    home_.write(group_temporary, "{");
    home_.write(other_temporary, "{}");
    {
      auto held = folder_tools::lock_install_target(profile());
      ASSERT_TRUE(held);
      (void)recover_interrupted_installs(profile());
      EXPECT_TRUE(fs::exists(home_.path(journal_temporary)));
      EXPECT_TRUE(fs::exists(home_.path(group_temporary)));
    }
    (void)recover_interrupted_installs(profile());
    EXPECT_FALSE(fs::exists(home_.path(journal_temporary)));
    EXPECT_FALSE(fs::exists(home_.path(group_temporary)));
    EXPECT_EQ(home_.read(other_temporary), "{}");
  }
}

// A journal, or a whole backup folder, that a link brings in from elsewhere
// is not the record of a run of ours: the plugins it names stay as they are.
TEST_F(Recovery, AJournalOrBackupFolderReachedThroughALinkIsLeftAlone) {
  const std::string running = record("running", plugin("a", "ok")) + "\n";
  struct Case {
    std::string label;
    std::string link;    // under the profile
    std::string target;  // under the home
  };
  const std::vector<Case> cases = {
      {"journal", ".updater_backups/bundle_installs.json", "elsewhere/journal.json"},
      {"backup folder", ".updater_backups", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path("profile/.updater_backups"));
    fs::remove_all(home_.path("elsewhere"));
    put("a", "installed");
    home_.write("elsewhere/journal.json", running);
    home_.write("elsewhere/bundle_installs.json", running);
    home_.write("elsewhere/a_20990101_000000/package.json", "planted");
    fs::create_directories(home_.path("profile/.updater_backups"));
    fs::remove(home_.path("profile/" + c.link));
    fs::create_symlink(home_.path(c.target), home_.path("profile/" + c.link));

    EXPECT_TRUE(recover_interrupted_installs(profile()).empty());
    EXPECT_EQ(content("a"), "installed");
    EXPECT_EQ(home_.read("elsewhere/journal.json"), running);
    EXPECT_EQ(home_.read("elsewhere/bundle_installs.json"), running);
  }
}

// The run that the journal's records of record() name.
const JournalRun kRun{"b1", "2025-01-01T00:00:00.5+08:00"};

// A process group standing in for npm: its leader and one more member (an
// install script), both running until killed. Our keeper starts it, as it
// starts every npm, in this process (which the start takes for a run that
// is gone: it has begun no install of its own) or in another running copy
// of the program; a plain group is the test's own child, and its leader may
// leave at once, leaving the install script behind.
struct NpmGroup {
  enum class Start { ByKeeper, ByAnotherCopy, Plain, LeaderLeaves };

  NpmGroup(Start start, const fs::path& pid_file) {
    fs::remove(pid_file);
    const std::string script = "sleep 30 & echo $! > '" + pid_file.string() + "'; " +
                               (start == Start::LeaderLeaves ? "exit 0" : "exec sleep 30");
    if (start == Start::ByKeeper) {
      auto started = platform::ProcessGroupChild::start({"/bin/sh", "-c", script});
      if (started) {
        leader = started->pid();
        kept.emplace(std::move(*started));
      }
    } else if (start == Start::ByAnotherCopy) {
      start_in_another_copy(script);
    } else {
      leader = ::fork();
      if (leader == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(leader, leader);
    }
    for (int i = 0; i < 500 && member == 0; ++i) {
      std::ifstream in(pid_file);
      if (!(in >> member)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~NpmGroup() {
    if (leader > 0) ::kill(-leader, SIGKILL);
    if (kept) return;  // the keeper is reaped with the child
    if (copy > 0) {
      ::kill(copy, SIGKILL);  // its keeper ends the group with it
      ::waitpid(copy, nullptr, 0);
      return;
    }
    ::waitpid(leader, nullptr, 0);
  }

  // A fork of this program that starts the group below a keeper of its own,
  // says which, and keeps running until it is killed.
  void start_in_another_copy(const std::string& script) {
    int report[2];
    if (::pipe(report) != 0) return;
    copy = ::fork();
    if (copy == 0) {
      ::close(report[0]);
      auto started = platform::ProcessGroupChild::start({"/bin/sh", "-c", script});
      const pid_t pid = started ? started->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      while (true) ::pause();
    }
    ::close(report[1]);
    if (::read(report[0], &leader, sizeof leader) != sizeof leader) leader = 0;
    ::close(report[0]);
  }

  // The record a run writes for this group.
  std::string record(std::optional<std::uint64_t> start_time = std::nullopt, const JournalRun& run = kRun) const {
    const auto listed = platform::read_process(static_cast<std::uint32_t>(leader), platform::ProcessDetail::Tree);
    const auto keeper = listed ? platform::read_process(listed->parent_pid, platform::ProcessDetail::Tree)
                               : std::nullopt;
    return nlohmann::json{{"group", leader},
                          {"startTime", start_time.value_or(listed ? listed->start_time : 0)},
                          {"bootId", platform::current_boot_id().value_or("")},
                          {"keeper", listed ? listed->parent_pid : 0},
                          {"keeperStartTime", keeper ? keeper->start_time : 0},
                          {"bundleId", run.bundle_id},
                          {"runTime", run.time}}
        .dump();
  }

  pid_t leader = 0;
  pid_t member = 0;
  pid_t copy = 0;
  std::optional<platform::ProcessGroupChild> kept;
};

// What a killed install's npm left running ends before the profile is
// repaired; a record whose leader has another start time names a reused id
// and leaves that group alone. Either way the record has served.
TEST_F(Recovery, EndsTheRecordedNpmGroupOfTheKilledRunFirst) {
  struct Case {
    const char* label;
    std::uint64_t start_time_shift;
    bool ends;
  };
  for (const Case& c : {Case{"recorded", 0, true}, Case{"reused id", 1, false}}) {
    SCOPED_TRACE(c.label);
    put("a", "half");
    home_.write(kJournal, record("running", plugin("a", "failed")) + "\n");
    NpmGroup npm(NpmGroup::Start::ByKeeper, home_.path("member.pid"));
    ASSERT_GT(npm.member, 0);
    record_npm_group(profile(), npm.leader, kRun);
    if (c.start_time_shift != 0) {
      auto written = nlohmann::json::parse(home_.read("profile/.updater_backups/bundle_install_npm.json"));
      written["startTime"] = written["startTime"].get<std::uint64_t>() + c.start_time_shift;
      home_.write("profile/.updater_backups/bundle_install_npm.json", written.dump());
    }

    EXPECT_FALSE(recover_interrupted_installs(profile()).empty());
    EXPECT_EQ(test::wait_until_ended(npm.member, std::chrono::milliseconds(c.ends ? 2000 : 200)), c.ends);
    EXPECT_EQ(test::process_has_ended(npm.leader), c.ends);
    EXPECT_FALSE(fs::exists(npm_group_path(profile())));
  }
}

// Anyone who can write into the profile can plant a record naming any group
// of the user, also one copied with its journal from another profile where
// another running copy installs. Only our own record of a run that never
// finished and that the journal names, naming the live npm of one of our
// keepers whose run is gone, is acted on; every other record is removed and
// the group it names keeps running.
TEST_F(Recovery, ARecordThatIsNotOursSignalsNothing) {
  using Start = NpmGroup::Start;
  const std::string running = record("running", plugin("a", "failed")) + "\n";
  const std::string finished = running + record("committed", plugin("a", "ok")) + "\n";
  struct Case {
    const char* label;
    std::optional<std::string> journal;
    Start start;
    std::optional<std::uint64_t> start_time;
    bool through_link;
    JournalRun run = kRun;
  };
  const Case cases[] = {
      {"journal of a finished run", finished, Start::ByKeeper, std::nullopt, false},
      {"empty journal", "", Start::ByKeeper, std::nullopt, false},
      {"no journal", std::nullopt, Start::ByKeeper, std::nullopt, false},
      {"record through a link", running, Start::ByKeeper, std::nullopt, true},
      {"leader not started by a keeper", running, Start::Plain, std::nullopt, false},
      {"leader gone, start time 0", running, Start::LeaderLeaves, 0, false},
      {"record of another run of the bundle", running, Start::ByKeeper, std::nullopt, false,
       {kRun.bundle_id, "2025-01-01T00:00:01+08:00"}},
      {"record of a run of another bundle", running, Start::ByKeeper, std::nullopt, false, {"b2", kRun.time}},
      {"npm of another running copy", running, Start::ByAnotherCopy, std::nullopt, false},
  };
  const fs::path record_path = home_.path("profile/.updater_backups/bundle_install_npm.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path("profile/.updater_backups"));
    fs::create_directories(record_path.parent_path());
    if (c.journal) home_.write(kJournal, *c.journal);
    NpmGroup npm(c.start, home_.path("member.pid"));
    ASSERT_GT(npm.member, 0);
    if (c.through_link) {
      home_.write("elsewhere/record.json", npm.record(c.start_time, c.run));
      fs::create_symlink(home_.path("elsewhere/record.json"), record_path);
    } else {
      home_.write("profile/.updater_backups/bundle_install_npm.json", npm.record(c.start_time, c.run));
    }

    recover_interrupted_installs(profile());
    EXPECT_FALSE(test::wait_until_ended(npm.member, std::chrono::milliseconds(300)));
    if (c.start != Start::LeaderLeaves) EXPECT_FALSE(test::process_has_ended(npm.leader));
    EXPECT_FALSE(fs::exists(fs::symlink_status(record_path)));
    if (c.through_link) EXPECT_TRUE(fs::exists(home_.path("elsewhere/record.json")));
  }
}

}  // namespace
}  // namespace zyq::bundles
