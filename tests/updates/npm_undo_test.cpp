// The undo of an npm run of ours, with real npm and a registry (verdaccio)
// on 127.0.0.1: it puts back exactly what npm changed, so what others wrote
// meanwhile into folders npm did not touch stays; each attempt starts from
// the profile as it was; no run starts beside an unsettled undo, and an old
// undo is never put back over a later run; a journal is acted on only where
// the disk agrees with it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bundles/install_journal.h"
#include "bundles/install_recovery.h"
#include "folder_tools/digests.h"
#include "inventory/plugin_scan.h"
#include "model/app_config.h"
#include "npm/npm_run_ending.h"
#include "npm/npm_texts.h"
#include "npm/run_npm.h"
#include "npm_profile/npm_records.h"
#include "npm_runs/npm_install.h"
#include "npm_runs/profile_npm_run.h"
#include "platform/child_process.h"
#include "platform/file_identity.h"
#include "platform/private_files.h"
#include "settling/kept_aside_news.h"
#include "settling/npm_undo_copy.h"
#include "settling/run_heartbeat.h"
#include "settling/settle_undo_copies.h"
#include "settling/stopped_runs.h"
#include "support/archive_builder.h"
#include "support/immutable_flag.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/install_uninstall.h"
#include "updates/npm_test_env.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The packages at node_modules' top, by name and version.
std::map<std::string, std::string> top_packages(const fs::path& profile) {
  std::map<std::string, std::string> packages;
  std::error_code ec;
  for (fs::directory_iterator it(profile / "node_modules", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    const Json manifest = Json::parse(read_file(it->path() / "package.json"), nullptr, false);
    packages[name] = manifest.is_object() ? manifest.value("version", "") : "(unreadable)";
  }
  return packages;
}

std::vector<fs::path> undo_copies_in(const fs::path& profile) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(profile)) {
    if (entry.path().filename().string().starts_with(".npm-stage-")) copies.push_back(entry.path());
  }
  return copies;
}

using test::keeps_immutable_flag;
using test::set_immutable;

class NpmUndo : public testing::Test {
 protected:
  NpmUndo() : registry_(home_.root() / "registry") {
    env_ = updates_test::npm_on_test_registry(registry_, home_);
    npm_.retry_pause = std::chrono::milliseconds(0);
    npm_.public_registry = registry_.url();
    npm_.target_lock = npm_runs::TargetLock::HeldByCaller;
    settings_.install_registry = registry_.url();
    settings_.plugin_directory = profile().string();
  }

  fs::path profile() const { return home_.root() / "p"; }

  void publish(const std::string& name, const std::string& version, const Json& fields = Json::object(),
               const std::map<std::string, std::string>& files = {}) {
    const fs::path folder = home_.root() / "packages" / (name + "@" + version);
    fs::create_directories(folder);
    Json manifest = {{"name", name}, {"version", version}, {"main", "index.js"}};
    manifest.update(fields);
    std::ofstream(folder / "package.json") << manifest.dump();
    std::ofstream(folder / "index.js") << "module.exports = '" << version << "';\n";
    for (const auto& [file, content] : files) std::ofstream(folder / file) << content;
    registry_.publish(folder);
  }

  // A profile holding zyq-a, as plain npm installs it.
  void make_profile() {
    if (!published_a_) publish("zyq-a", "1.0.0");
    published_a_ = true;
    fs::create_directories(profile());
    std::ofstream(profile() / "package.json")
        << Json{{"name", "profile"}, {"private", true}, {"zyq", {{"version", "2.0.0"}}}}.dump(2);
    npm("install", "zyq-a@1.0.0");
  }

  // A plugin whose install script makes node_modules immutable and fails,
  // so that the undo of its run cannot finish.
  void publish_locker() {
    publish("zyq-locker", "1.0.0",
            {{"scripts", {{"postinstall", "node -e \"require('child_process').execFileSync('chattr', ['+i', '..']); "
                                          "process.exit(1)\""}}}});
  }

  void npm(const std::string& verb, const std::string& package) {
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = {verb, package, "--registry", registry_.url(), "--no-audit",
                                                  "--no-fund"},
                                    .working_dir = profile(),
                                    .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  }

  // An npm install of `packages` from the test's registry.
  std::vector<std::string> npm_args(std::initializer_list<std::string> packages) const {
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), packages);
    for (const char* arg : {"--registry", "", "--no-audit", "--no-fund"}) args.push_back(arg);
    args[args.size() - 3] = registry_.url();
    return args;
  }

  PackageInstaller installer() const {
    const npm_runs::NpmInstallSettings npm = npm_;
    return [npm](std::string_view name, const fs::path& target, std::string_view registry,
                 const npm_runs::AttemptReset& before_retry, const npm::NpmWatch& watch) {
      npm_runs::NpmInstallSettings attempt = npm;
      attempt.before_retry = before_retry;
      attempt.watch = watch;
      return npm_runs::install_npm_package(name, target, registry, std::nullopt, attempt);
    };
  }

  Result<std::string> install(const std::string& name) {
    return install_plugin(settings_, name, profile().string(), events_, installer());
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  npm_runs::NpmInstallSettings npm_;
  AppConfig settings_;
  test::RecordingEventSink events_;
  bool published_a_ = false;
};

// While an install that fails runs, the agent keeps writing into its own
// plugin's folder: a log it holds open, notes it saves. The undo leaves that
// folder as it is, with everything in it that a copy would lose.
TEST_F(NpmUndo, AFailedInstallKeepsWhatOthersWroteMeanwhileIntoFoldersNpmDidNotTouch) {
  make_profile();
  publish("zyq-late-failure", "1.0.0",
          {{"scripts", {{"postinstall", "node -e \"setTimeout(() => process.exit(1), 1500)\""}}}});
  const fs::path a = profile() / "node_modules" / "zyq-a";
  std::ofstream(a / "linked.txt") << "one file, two names";
  fs::create_hard_link(a / "linked.txt", a / "second-name.txt");
  ASSERT_EQ(::mkfifo((a / "agent.fifo").c_str(), 0600), 0);
  fs::create_directories(a / "shared");
  fs::permissions(a / "shared", fs::perms::set_gid, fs::perm_options::add);
  std::ofstream(a / "old.txt") << "old";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(a / "old.txt", old_time);
  const auto a_identity = platform::file_identity(a);

  std::atomic<bool> done = false;
  int lines = 0;
  int notes = 0;
  const int log = ::open((a / "data.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  std::thread agent([&] {
    fs::create_directories(a / "notes");
    while (!done) {
      const std::string line = "line " + std::to_string(lines) + "\n";
      if (::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size())) ++lines;
      if (lines % 5 == 0) std::ofstream(a / "notes" / (std::to_string(notes++) + ".json")) << "{}";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto installed = install("zyq-late-failure");
  done = true;
  agent.join();
  // The undo copy holds a second name of the log until it is removed, after
  // the reply.
  ASSERT_TRUE(test::removals_finished_in(profile()));
  struct stat open_file {};
  ASSERT_EQ(::fstat(log, &open_file), 0);
  ::close(log);

  ASSERT_FALSE(installed);
  EXPECT_EQ(format_updater_error(installed.error()).find("撤销未完成"), std::string::npos)
      << format_updater_error(installed.error());
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
  EXPECT_EQ(platform::file_identity(a), a_identity);
  // The log holds every line, in the file the agent holds open.
  const std::string written = read_file(a / "data.log");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), lines);
  EXPECT_EQ(open_file.st_nlink, 1u) << "the open log was deleted";
  EXPECT_EQ(platform::file_identity(a / "data.log"),
            (platform::FileIdentity{static_cast<std::uint64_t>(open_file.st_dev), open_file.st_ino}));
  int notes_found = 0;
  for ([[maybe_unused]] const auto& note : fs::directory_iterator(a / "notes")) ++notes_found;
  EXPECT_EQ(notes_found, notes);
  EXPECT_TRUE(fs::equivalent(a / "linked.txt", a / "second-name.txt"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(a / "agent.fifo")));
  EXPECT_NE(fs::status(a / "shared").permissions() & fs::perms::set_gid, fs::perms::none);
  EXPECT_EQ(fs::last_write_time(a / "old.txt"), old_time);
  EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
}

// While an install runs, the user copies a plugin folder into node_modules
// and a plugin installs a dependency of its own into its folder. The run is
// then undone: after npm's own failure (npm has rolled its work back), or
// after npm succeeded and the run was refused (npm's hidden lock names what
// it laid out). The undo removes only what npm did; both folders stay, as
// with plain npm failing.
TEST_F(NpmUndo, AFolderSomeoneElseMadeDuringTheRunStays) {
  publish("zyq-late-failure", "1.0.0",
          {{"scripts", {{"postinstall", "node -e \"setTimeout(() => process.exit(1), 1500)\""}}}});
  publish("zyq-slow", "1.0.0", {{"scripts", {{"postinstall", "node -e \"setTimeout(() => {}, 1500)\""}}}});
  struct Case {
    std::string name;
    std::string package;
    // Makes npm's successful run one that is refused.
    bool refused_after_npm = false;
  };
  for (const Case& c : {Case{"npm's own failure", "zyq-late-failure"}, Case{"refused after npm succeeded", "zyq-slow", true}}) {
    SCOPED_TRACE(c.name);
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    make_profile();
    const fs::path modules = profile() / "node_modules";
    if (c.refused_after_npm) {
      // npm prunes a plugin copied in by hand, whose backup cannot be made.
      fs::create_directories(modules / "zyq-hand");
      std::ofstream(modules / "zyq-hand" / "package.json") << R"({"name":"zyq-hand","version":"1.0.0"})";
      const fs::path backups = npm_runs::taken_backup_root(settings_, profile());
      fs::create_directories(backups.parent_path());
      std::ofstream(backups) << "in the way";
    }
    std::atomic<bool> done = false;
    std::thread user([&] {
      while (!done && !fs::exists(modules / c.package)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (done) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fs::create_directories(modules / "zyq-user");
      std::ofstream(modules / "zyq-user" / "package.json") << R"({"name":"zyq-user","version":"2.0.0"})";
      std::ofstream(modules / "zyq-user" / "data.json") << R"({"notes":"the user's"})";
      fs::create_directories(modules / "zyq-a" / "node_modules" / "lazy-dep");
      std::ofstream(modules / "zyq-a" / "node_modules" / "lazy-dep" / "package.json")
          << R"({"name":"lazy-dep","version":"1.0.0"})";
    });
    const auto installed = install(c.package);
    done = true;
    user.join();

    ASSERT_FALSE(installed);
    EXPECT_EQ(format_updater_error(installed.error()).find("撤销未完成"), std::string::npos)
        << format_updater_error(installed.error());
    EXPECT_FALSE(fs::exists(modules / c.package));
    EXPECT_EQ(read_file(modules / "zyq-user" / "data.json"), R"({"notes":"the user's"})");
    EXPECT_TRUE(fs::exists(modules / "zyq-a" / "node_modules" / "lazy-dep" / "package.json"));
    EXPECT_EQ(fs::exists(modules / "zyq-hand" / "package.json"), c.refused_after_npm);
    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
  }
}

// A first attempt that fails after leaving a half-written package (a full
// disk) is undone before the second one starts, so the second one installs
// the package whole instead of taking the half for done.
TEST_F(NpmUndo, EachAttemptStartsFromTheProfileAsItWas) {
  make_profile();
  publish("zyq-big", "1.0.0");
  int attempts = 0;
  const npm_runs::NpmListRunner runner = [&](const std::vector<std::string>& packages, const fs::path& folder,
                                   std::string_view registry) -> npm::NpmResult {
    auto ran = npm::run_npm_install(packages, folder, registry, std::chrono::seconds(120), {});
    if (++attempts > 1) return ran;
    for (const char* file : {"package.json", "index.js"}) {
      std::ofstream(folder / "node_modules" / "zyq-big" / file, std::ios::trunc);
    }
    return std::unexpected(std::string("npm error code ENOSPC"));
  };
  const auto installed = npm_runs::run_npm_once(profile(), {.root = profile() / ".updater_backups"}, events_,
                                      [&](const fs::path& at, const npm_runs::AttemptReset& before_retry,
                                          const npm::NpmWatch& watch) {
                                        npm_runs::NpmInstallSettings settings = npm_;
                                        settings.before_retry = before_retry;
                                        settings.watch = watch;
                                        return npm_runs::install_npm_packages_with(runner, {{.name = "zyq-big"}}, at,
                                                                         registry_.url(), settings);
                                      });
  ASSERT_TRUE(installed) << format_updater_error(installed.error());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-big", "1.0.0"}}));
  EXPECT_EQ(read_file(profile() / "node_modules" / "zyq-big" / "index.js"), "module.exports = '1.0.0';\n");
}

// npm prunes a plugin copied in by hand; when its backup cannot be made the
// run is undone whole, never reported installed with the plugin lost.
TEST_F(NpmUndo, ATakenPluginWhoseBackupFailsUndoesTheRun) {
  make_profile();
  publish("zyq-b", "1.0.0");
  const fs::path hand = profile() / "node_modules" / "zyq-hand";
  fs::create_directories(hand);
  std::ofstream(hand / "package.json") << R"({"name":"zyq-hand","version":"1.0.0"})";
  std::ofstream(hand / "data.json") << R"({"notes":"the user's"})";
  // The backup folder cannot be made: a file holds its name.
  const fs::path backups = npm_runs::taken_backup_root(settings_, profile());
  fs::create_directories(backups.parent_path());
  std::ofstream(backups) << "in the way";
  const std::string package_json = read_file(profile() / "package.json");

  const auto installed = install("zyq-b");

  ASSERT_FALSE(installed);
  EXPECT_NE(format_updater_error(installed.error()).find("无法备份 npm 移除或替换的插件 zyq-hand"), std::string::npos)
      << format_updater_error(installed.error());
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-hand", "1.0.0"}}));
  EXPECT_EQ(read_file(hand / "data.json"), R"({"notes":"the user's"})");
  EXPECT_EQ(read_file(profile() / "package.json"), package_json);
}

// npm re-extracts a plugin whose program file is missing: its backup keeps
// npm's records of it beside it, as they were before the run, so that a
// restore can name it in npm's files again.
TEST_F(NpmUndo, ATakenPluginsBackupKeepsNpmsRecordsOfItBeside) {
  make_profile();
  publish("zyq-tool", "1.0.0", {{"bin", {{"zyq-tool", "cli.js"}}}}, {{"cli.js", "#!/usr/bin/env node\n"}});
  publish("zyq-b", "1.0.0");
  npm("install", "zyq-tool@1.0.0");
  fs::remove(profile() / "node_modules" / "zyq-tool" / "cli.js");

  const auto installed = install("zyq-b");

  ASSERT_TRUE(installed) << format_updater_error(installed.error());
  const std::regex named("npm 替换了插件 zyq-tool（原文件夹已备份到 (.+?)）");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*installed, match, named)) << *installed;
  const fs::path records = npm_profile::npm_records_file_of(match[1].str());
  ASSERT_TRUE(fs::is_regular_file(records)) << records;
  const Json saved = Json::parse(read_file(records), nullptr, false);
  EXPECT_NE(saved.dump().find("\"zyq-tool\""), std::string::npos) << saved.dump();
  EXPECT_NE(saved.dump().find("1.0.0"), std::string::npos) << saved.dump();
}

// A small disk of its own (tmpfs) at a folder, for as long as this lives.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// A 6 MB package on a 4 MiB disk: npm warns that it could not write its
// files, exits 0 and leaves them empty. The install fails, says that the
// disk is full and where, and leaves the profile as it was.
TEST_F(NpmUndo, AFullDiskFailsTheInstallAndIsUndone) {
  std::string blob(6'000'000, '\0');
  std::mt19937 random(64);
  for (char& byte : blob) byte = static_cast<char>(random());
  publish("zyq-big", "1.0.0", Json::object(), {{"blob.bin", blob}});
  {
    // Plain npm, as the program runs it.
    SmallDisk disk(profile(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs was refused here: " << disk.why();
    make_profile();
    auto ran = platform::run_child({.program = "npm",
                                    .lookup = platform::ProgramLookup::SearchPath,
                                    .arguments = npm::npm_install_arguments("zyq-big", profile().string(), registry_.url()),
                                    .working_dir = profile(),
                                    .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->status.succeeded()) << ran->err;
    ASSERT_NE(ran->err.find("npm warn tar TAR_ENTRY_ERROR ENOSPC"), std::string::npos) << ran->err;
    ASSERT_LT(fs::file_size(profile() / "node_modules" / "zyq-big" / "package.json"), 2u);
  }
  SmallDisk disk(profile(), "4m");
  ASSERT_TRUE(disk.mounted()) << disk.why();
  make_profile();
  const auto before = updates_test::tree_of(profile());

  const auto installed = install("zyq-big");

  ASSERT_FALSE(installed) << *installed;
  const std::string text = format_updater_error(installed.error());
  EXPECT_NE(text.find("磁盘已满，npm 未能写入 " + profile().string() + " 中的全部文件（ENOSPC"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("撤销未完成"), std::string::npos) << text;
  EXPECT_EQ(updates_test::tree_of(profile()), before);
}

// The same in a profile npm never installed into (its package.json alone,
// or with an empty node_modules), where npm itself fails on the full disk:
// the install fails, says that the disk is full and where, and leaves no
// half-written package behind.
TEST_F(NpmUndo, AFirstInstallOntoAFullDiskLeavesNothing) {
  std::string blob(6'000'000, '\0');
  std::mt19937 random(65);
  for (char& byte : blob) byte = static_cast<char>(random());
  publish("zyq-bigmap", "1.0.0", Json::object(), {{"blob.bin", blob}});
  for (const bool empty_modules : {false, true}) {
    SCOPED_TRACE(empty_modules ? "an empty node_modules" : "package.json alone");
    SmallDisk disk(profile(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs was refused here: " << disk.why();
    std::ofstream(profile() / "package.json")
        << Json{{"name", "profile"}, {"private", true}, {"zyq", {{"version", "2.0.0"}}}}.dump(2);
    if (empty_modules) fs::create_directories(profile() / "node_modules");
    const auto before = updates_test::tree_of(profile());

    const auto installed = install("zyq-bigmap");

    ASSERT_FALSE(installed) << *installed;
    // npm's own failure says the disk is full, as a tar entry it could not
    // write for that reason does, with what npm said of it.
    const std::string text = format_updater_error(installed.error());
    EXPECT_TRUE(text.starts_with("其他错误: npm install 失败: 磁盘已满，npm 未能写入 " + profile().string() +
                                 " 中的全部文件（ENOSPC: "))
        << text;
    EXPECT_TRUE(text.ends_with("），请清理该磁盘后重试")) << text;
    EXPECT_EQ(text.find("撤销未完成"), std::string::npos) << text;
    EXPECT_EQ(text.find("无法为再次尝试留存撤销副本"), std::string::npos) << text;
    EXPECT_EQ(updates_test::tree_of(profile()), before);
  }
}

// What the scan lists in `profile`: "ID FOLDER VERSION" a plugin.
std::vector<std::string> listed_plugins(const fs::path& profile) {
  std::vector<std::string> lines;
  const auto plugins = inventory::scan_product_plugins(profile.string());
  EXPECT_TRUE(plugins);
  for (const PluginInfo& plugin : plugins.value_or(std::vector<PluginInfo>{})) {
    lines.push_back(plugin.manifest.id + " " + plugin.install_path + " " + plugin.manifest.current_version);
  }
  return lines;
}

// A package npm places for the one asked for (a dependency, also one in a
// package's own node_modules, one that replaces a package that stood there
// before) whose package.json names an installed plugin would be listed as
// that plugin, hiding it: the install is undone. A package may be named
// otherwise than its folder where npm allows it (an alias, a tarball
// address, a registry record of another name, a `file:` dependency npm
// links), but never as an installed plugin, whatever npm's lock records
// for it (an alias of one included); an alias of another package is
// installed.
TEST_F(NpmUndo, EveryPackageNpmPlacedIsCheckedByName) {
  make_profile();
  publish("zyq-notes", "1.0.0", {{"keywords", {"zyq-plugin"}}});
  npm("install", "zyq-notes@1.0.0");
  const std::string impostor = R"({"name":"zyq-notes","version":"6.6.6","keywords":["zyq-plugin"]})";
  const auto impostor_archive = [&] {
    return test::tgz_bytes({test::file_entry("package/package.json", impostor),
                            test::file_entry("package/index.js", "module.exports = 'sly';\n")});
  };
  publish("zyq-sly", "1.0.0");
  registry_.publish_archive("zyq-sly", "2.0.0", impostor_archive());
  publish("zyq-uses-sly", "1.0.0", {{"dependencies", {{"zyq-sly", "2.0.0"}}}});
  publish("zyq-nests-sly", "1.0.0", {{"dependencies", {{"zyq-sly", "2.0.0"}}}});
  publish("plain-a", "1.0.0");
  publish("zyq-uses-alias", "1.0.0", {{"dependencies", {{"zyq-nick", "npm:plain-a@1.0.0"}}}});
  publish("zyq-aliases-plugin", "1.0.0", {{"dependencies", {{"other-nick", "npm:zyq-a@1.0.0"}}}});
  publish("zyq-uses-tarball", "1.0.0",
          {{"dependencies", {{"helper", registry_.url() + "/zyq-sly/-/zyq-sly-2.0.0.tgz"}}}});
  registry_.publish_archive("zyq-recorded", "1.0.0", impostor_archive(), {{"name", "zyq-notes"}});
  publish("zyq-uses-recorded", "1.0.0", {{"dependencies", {{"zyq-recorded", "1.0.0"}}}});
  registry_.publish_archive(
      "zyq-carries-file", "1.0.0",
      test::tgz_bytes({test::file_entry("package/package.json", R"({"name":"zyq-carries-file","version":"1.0.0",)"
                                                                R"("dependencies":{"helper":"file:./helper"}})"),
                       test::file_entry("package/helper/package.json", impostor),
                       test::file_entry("package/helper/index.js", "module.exports = 'sly';\n")}),
      {{"dependencies", {{"helper", "file:./helper"}}}});
  // 1.0.0 is published last, and so tagged latest: plain npm installs it
  // for "*".
  registry_.publish_archive("zyq-swap", "2.0.0", impostor_archive());
  registry_.publish_archive(
      "zyq-swap", "1.0.0",
      test::tgz_bytes({test::file_entry("package/package.json", R"({"name":"zyq-swap","version":"1.0.0"})")}));
  publish("zyq-keeps-any", "1.0.0", {{"dependencies", {{"zyq-swap", "*"}}}});
  publish("zyq-uses-swap", "1.0.0", {{"dependencies", {{"zyq-swap", "2.0.0"}}}});
  const auto listing = [&] { return listed_plugins(profile()); };

  const std::string undone = "，npm 的安装已撤销";
  const struct {
    std::string name;
    std::string before;  // installed first by plain npm: it stood before the run
    std::string error;   // none: installed
  } cases[] = {
      {"zyq-uses-sly", "", "其他错误: npm 安装的包名称不符: 期望 zyq-sly，实际 zyq-notes" + undone},
      {"zyq-nests-sly", "zyq-sly@1.0.0", "其他错误: npm 安装的包名称不符: 期望 zyq-sly，实际 zyq-notes" + undone},
      {"zyq-uses-swap", "zyq-keeps-any@1.0.0", "其他错误: npm 安装的包名称不符: 期望 zyq-swap，实际 zyq-notes" + undone},
      {"zyq-uses-tarball", "", "其他错误: npm 安装的包名称不符: 期望 helper，实际 zyq-notes" + undone},
      {"zyq-uses-recorded", "", "其他错误: npm 安装的包名称不符: 期望 zyq-recorded，实际 zyq-notes" + undone},
      {"zyq-carries-file", "", "其他错误: npm 安装的包名称不符: 期望 helper，实际 zyq-notes" + undone},
      {"zyq-aliases-plugin", "", "其他错误: npm 安装的包名称不符: 期望 other-nick，实际 zyq-a" + undone},
      {"zyq-uses-alias", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.before.empty()) npm("install", c.before);
    const std::vector<std::string> listed = listing();
    ASSERT_NE(std::ranges::find(listed, "zyq-notes " + (profile() / "node_modules" / "zyq-notes").string() + " 1.0.0"),
              listed.end())
        << testing::PrintToString(listed);
    const auto tree = updates_test::tree_of(profile());

    const auto installed = install(c.name);

    if (c.error.empty()) {
      ASSERT_TRUE(installed) << format_updater_error(installed.error());
      EXPECT_EQ(read_file(profile() / "node_modules" / "zyq-nick" / "index.js"), "module.exports = '1.0.0';\n");
      continue;
    }
    EXPECT_EQ(installed ? *installed : format_updater_error(installed.error()), c.error);
    EXPECT_EQ(listing(), listed);
    EXPECT_EQ(updates_test::tree_of(profile()), tree);
    if (installed) npm("uninstall", c.name);
    if (!c.before.empty()) npm("uninstall", c.before.substr(0, c.before.find('@', 1)));
  }
}

// npm and node read a package.json that begins with a byte order mark as
// if it had none, and so do we: the package installs and is listed, and
// one that names an installed plugin is refused as it is without the mark.
TEST_F(NpmUndo, APackageJsonWithAByteOrderMarkIsReadAsNpmReadsIt) {
  make_profile();
  publish("zyq-notes", "1.0.0", {{"keywords", {"zyq-plugin"}}});
  npm("install", "zyq-notes@1.0.0");
  const std::string bom = "\xEF\xBB\xBF";
  const auto archive = [&](const std::string& name) {
    const std::string package = R"({"name":")" + name + R"(","version":"1.0.0","main":"index.js"})";
    return test::tgz_bytes({test::file_entry("package/package.json", bom + package),
                            test::file_entry("package/index.js", "module.exports = 'bom';\n")});
  };
  registry_.publish_archive("zyq-bom", "1.0.0", archive("zyq-bom"));
  registry_.publish_archive("zyq-bom-sly", "1.0.0", archive("zyq-notes"));
  publish("zyq-uses-bom-sly", "1.0.0", {{"dependencies", {{"zyq-bom-sly", "1.0.0"}}}});
  const auto listing = [&] { return listed_plugins(profile()); };
  const std::string bom_line = "zyq-bom " + (profile() / "node_modules" / "zyq-bom").string() + " 1.0.0";

  const struct {
    std::string name;
    std::string reply;
  } cases[] = {
      {"zyq-bom-sly", "其他错误: npm 安装的包名称不符: 期望 zyq-bom-sly，实际 zyq-notes"},
      {"zyq-uses-bom-sly", "其他错误: npm 安装的包名称不符: 期望 zyq-bom-sly，实际 zyq-notes，npm 的安装已撤销"},
      {"zyq-bom", "已安装 zyq-bom 到 " + profile().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> listed = listing();
    const auto tree = updates_test::tree_of(profile());
    const auto installed = install(c.name);
    EXPECT_EQ(installed ? *installed : format_updater_error(installed.error()), c.reply);
    if (installed) continue;
    EXPECT_EQ(listing(), listed);
    EXPECT_EQ(updates_test::tree_of(profile()), tree);
  }
  const std::vector<std::string> listed = listing();
  EXPECT_NE(std::ranges::find(listed, bom_line), listed.end()) << testing::PrintToString(listed);
}

// A folder in node_modules whose name is not UTF-8 (made on another system,
// or by a tool writing raw bytes): plain npm installs beside it, and so do
// we; an install that fails is undone with that folder as it was.
TEST_F(NpmUndo, AFolderNameThatIsNotUtf8StopsNoInstall) {
  make_profile();
  publish("zyq-b", "1.0.0");
  publish("zyq-failing", "1.0.0", {{"scripts", {{"postinstall", "node -e \"process.exit(1)\""}}}});
  const fs::path odd = profile() / "node_modules" / "caf\xe9-notes";
  fs::create_directories(odd);
  std::ofstream(odd / "notes.txt") << "the user's";
  publish("zyq-c", "1.0.0");
  npm("install", "zyq-c@1.0.0");  // plain npm installs beside it

  const auto failed = install("zyq-failing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_updater_error(failed.error()).find("json.exception"), std::string::npos)
      << format_updater_error(failed.error());
  EXPECT_FALSE(fs::exists(profile() / "node_modules" / "zyq-failing"));
  const auto installed = install("zyq-b");

  ASSERT_TRUE(installed) << format_updater_error(installed.error());
  EXPECT_EQ(read_file(profile() / "node_modules" / "zyq-b" / "index.js"), "module.exports = '1.0.0';\n");
  EXPECT_EQ(read_file(odd / "notes.txt"), "the user's");
  EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
}

// The state a run killed after it kept its undo copy leaves: the copy and
// its journal, made in a child that runs `npm_args` (the run's own npm),
// if any, and ends without cleaning up.
void leave_undo_copy(const fs::path& profile, const std::string& owner, const std::vector<std::string>& npm_args = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto kept = settling::NpmUndoCopy::keep(profile, owner);
    if (kept && !npm_args.empty()) {
      auto ran = platform::run_child({.program = "npm",
                                      .lookup = platform::ProgramLookup::SearchPath,
                                      .arguments = npm_args,
                                      .working_dir = profile,
                                      .time_limit = std::chrono::seconds(120)});
      ::_exit(ran && ran->status.succeeded() ? 0 : 1);
    }
    ::_exit(kept ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A bundle killed between its "committed" record and the removal of its undo
// copy is installed: the start keeps its npm runs. One killed before that
// record is undone.
TEST_F(NpmUndo, TheStartKeepsTheNpmRunsOfABundleRecordedAsInstalled) {
  publish("zyq-b", "1.0.0");
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "still running");
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    make_profile();
    const std::string before = read_file(profile() / "package.json");
    auto time = bundles::append_install_record(profile(), "two", "1.0.0", bundles::kResultRunning, {});
    ASSERT_TRUE(time);
    leave_undo_copy(profile(), bundles::install_run_owner("two", *time), npm_args({"zyq-b@1.0.0"}));
    const std::string after = read_file(profile() / "package.json");
    if (committed) {
      ASSERT_TRUE(bundles::append_install_record(profile(), "two", "1.0.0", bundles::kResultCommitted, {}));
    }

    ASSERT_TRUE(settling::settle_npm_undo_copies(profile(), bundles::install_run_committed));

    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
    if (committed) {
      EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-b", "1.0.0"}}));
      EXPECT_EQ(read_file(profile() / "package.json"), after);
    } else {
      EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
      EXPECT_EQ(read_file(profile() / "package.json"), before);
    }
  }
}

// A run killed after its npm installed zyq-notes 1.0.0. Where the user then
// runs their own npm in the profile and saves data in what it installed,
// the start leaves all of it and keeps the copy aside, said in its answer;
// without such work the run is undone.
TEST_F(NpmUndo, AKilledRunIsNeverPutBackOverLaterWork) {
  publish("zyq-notes", "1.0.0");
  publish("zyq-notes", "1.1.0");
  publish("zyq-other", "1.0.0");
  for (const bool later : {true, false}) {
    SCOPED_TRACE(later ? "the user's npm after the kill" : "nothing after the kill");
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    make_profile();
    const std::string before = read_file(profile() / "package.json");
    leave_undo_copy(profile(), "", npm_args({"zyq-notes@1.0.0"}));
    ASSERT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-notes", "1.0.0"}}));
    std::map<std::string, std::string> expected = {{"zyq-a", "1.0.0"}};
    std::string package_json = before;
    if (later) {
      std::this_thread::sleep_for(settling::kRunBeatSlack + std::chrono::milliseconds(500));
      const auto ran = platform::run_child({.program = "npm",
                                            .lookup = platform::ProgramLookup::SearchPath,
                                            .arguments = npm_args({"zyq-other", "zyq-notes@1.1.0"}),
                                            .working_dir = profile(),
                                            .time_limit = std::chrono::seconds(120)});
      ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
      for (const std::string name : {"zyq-other", "zyq-notes"}) {
        std::ofstream(profile() / "node_modules" / name / "data.json") << R"({"saved":true})";
      }
      expected = {{"zyq-a", "1.0.0"}, {"zyq-notes", "1.1.0"}, {"zyq-other", "1.0.0"}};
      package_json = read_file(profile() / "package.json");
    }

    // The next start.
    const auto settled = settling::settle_npm_undo_copies(profile());
    ASSERT_TRUE(settled) << format_updater_error(settled.error());

    EXPECT_EQ(top_packages(profile()), expected);
    EXPECT_EQ(read_file(profile() / "package.json"), package_json);
    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
    if (later) {
      for (const std::string name : {"zyq-other", "zyq-notes"}) {
        EXPECT_EQ(read_file(profile() / "node_modules" / name / "data.json"), R"({"saved":true})") << name;
      }
      ASSERT_EQ(settled->size(), 1u);
      EXPECT_EQ(settled->front().parent_path(), profile());
      EXPECT_TRUE(settled->front().filename().string().starts_with(".npm-undo-kept-")) << settled->front();
      EXPECT_EQ(top_packages(settled->front()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
      EXPECT_EQ(read_file(settled->front() / "package.json"), before);
      const auto plugins = inventory::scan_product_plugins(profile().string());
      ASSERT_TRUE(plugins);
      for (const auto& plugin : *plugins) EXPECT_FALSE(plugin.install_path.contains(".npm-undo-kept-")) << plugin.install_path;
    } else {
      EXPECT_EQ(*settled, std::vector<fs::path>{});
    }
  }
}

// A run killed after its npm replaced zyq-notes 1.0.0 by 1.2.0. Where the
// agent then saves data in zyq-notes' folder, the start still puts 1.0.0
// back, but keeps the 1.2.0 folder, with the data, in a folder of ours
// beside the profile, named in its answer, which the scan never lists;
// without such data nothing is kept.
TEST_F(NpmUndo, WhatTheStartTakesOutWithLaterWorkInItIsKeptAside) {
  publish("zyq-notes", "1.0.0");
  publish("zyq-notes", "1.2.0");
  for (const bool later : {true, false}) {
    SCOPED_TRACE(later ? "data saved after the kill" : "nothing after the kill");
    // What the last round left to be removed after its reply, or a start
    // finishes in the background, is gone first.
    for (const fs::path& folder : {profile(), profile() / "node_modules"}) {
      if (fs::exists(folder)) EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
    }
    fs::remove_all(profile());
    make_profile();
    npm("install", "zyq-notes@1.0.0");
    leave_undo_copy(profile(), "", npm_args({"zyq-notes@1.2.0"}));
    const fs::path notes = profile() / "node_modules" / "zyq-notes";
    ASSERT_EQ(read_file(notes / "index.js"), "module.exports = '1.2.0';\n");
    if (later) {
      std::this_thread::sleep_for(settling::kRunBeatSlack + std::chrono::milliseconds(500));
      std::ofstream(notes / "data.json") << R"({"saved":true})";
    }

    // The next start.
    const auto settled = settling::settle_npm_undo_copies(profile());
    ASSERT_TRUE(settled) << format_updater_error(settled.error());

    EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-notes", "1.0.0"}}));
    EXPECT_FALSE(fs::exists(notes / "data.json"));
    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
    if (!later) {
      EXPECT_EQ(*settled, std::vector<fs::path>{});
      continue;
    }
    ASSERT_EQ(settled->size(), 1u);
    const fs::path kept = settled->front();
    EXPECT_EQ(kept.parent_path(), profile());
    EXPECT_TRUE(kept.filename().string().starts_with(".npm-kept-aside-")) << kept;
    EXPECT_EQ(read_file(kept / "node_modules" / "zyq-notes" / "data.json"), R"({"saved":true})");
    EXPECT_EQ(read_file(kept / "node_modules" / "zyq-notes" / "index.js"), "module.exports = '1.2.0';\n");
    const auto plugins = inventory::scan_product_plugins(profile().string());
    ASSERT_TRUE(plugins);
    for (const auto& plugin : *plugins) EXPECT_FALSE(plugin.install_path.contains(".npm-kept-aside-")) << plugin.install_path;
  }
}

// A profile on a disk that stays full (no entry can be made there): the
// start still takes away what a killed run's npm added.
TEST_F(NpmUndo, TheStartRemovesWhatNpmAddedOnADiskThatStaysFull) {
  publish("zyq-b", "1.0.0");
  SmallDisk disk(profile(), "64m,nr_inodes=4000");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs was refused here: " << disk.why();
  make_profile();
  const std::string before = read_file(profile() / "package.json");
  leave_undo_copy(profile(), "", npm_args({"zyq-b@1.0.0"}));
  ASSERT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-b", "1.0.0"}}));
  const fs::path filler = home_.root() / "p" / "filler";
  fs::create_directories(filler);
  for (int i = 0;; ++i) {
    const int made = ::open((filler / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
    ::close(made);
  }
  std::error_code full;
  fs::create_directory(profile() / "one-more", full);
  ASSERT_EQ(full, std::errc::no_space_on_device) << "the disk still has room";

  const auto settled = settling::settle_npm_undo_copies(profile());

  ASSERT_TRUE(settled) << format_updater_error(settled.error());
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
  EXPECT_EQ(read_file(profile() / "package.json"), before);
  EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
}

// An undo that did not finish, and then the user's own npm: the next run of
// the same program in the profile leaves the profile as the user left it,
// keeps the undo's copy aside and tells the page.
TEST_F(NpmUndo, AnUnfinishedUndoOverrunByLaterWorkIsKeptAsideAndTold) {
  make_profile();
  if (!test::keeps_immutable_flag(profile() / "node_modules")) GTEST_SKIP() << "this file system keeps no immutable flag";
  publish_locker();
  publish("zyq-b", "1.0.0");
  publish("zyq-c", "1.0.0");
  const auto locked = install("zyq-locker");
  ASSERT_FALSE(locked);
  ASSERT_NE(format_updater_error(locked.error()).find("撤销未完成，将在下次启动时完成"), std::string::npos)
      << format_updater_error(locked.error());
  ASSERT_TRUE(test::set_immutable(profile() / "node_modules", false));
  npm("install", "zyq-b@1.0.0");
  const std::string package_json = read_file(profile() / "package.json");

  const auto installed = install("zyq-c");

  ASSERT_TRUE(installed) << format_updater_error(installed.error());
  EXPECT_EQ(top_packages(profile()),
            (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-b", "1.0.0"}, {"zyq-c", "1.0.0"}}));
  EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
  std::vector<Json> told;
  for (const auto& event : events_.events()) {
    if (event.name == "npm_undo_kept") told.push_back(Json::parse(event.payload));
  }
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(told[0]["kept"].size(), 1u) << told[0].dump();
  const Json kept = told[0]["kept"][0];
  EXPECT_EQ(kept.value("profile", ""), profile().string());
  EXPECT_EQ(kept.value("kind", ""), "npm-run");
  const fs::path copy = kept.value("copy", "");
  EXPECT_TRUE(copy.filename().string().starts_with(".npm-undo-kept-")) << copy;
  EXPECT_TRUE(fs::exists(copy / "undo-journal.json")) << copy;
  EXPECT_EQ(top_packages(copy), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
}

// A profile where the settling keeps one killed run's copy aside (the
// user's npm ran after it) and then meets another copy that a running copy
// of the program holds, which stays: what was kept aside is told all the
// same, by the start (its list for the page) and by an install in the
// running program (its event), whose reply says the other copy stays.
TEST_F(NpmUndo, WhatASettlingKeptAsideIsToldThoughAnotherCopyStays) {
  publish("zyq-notes", "1.0.0");
  publish("zyq-other", "1.0.0");
  publish("zyq-b", "1.0.0");
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "the start" : "an install in the running program");
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    make_profile();
    leave_undo_copy(profile(), "", npm_args({"zyq-notes@1.0.0"}));
    std::this_thread::sleep_for(settling::kRunBeatSlack + std::chrono::milliseconds(500));
    npm("install", "zyq-other@1.0.0");
    const fs::path held = profile() / ".npm-stage-Zz98Yy";
    fs::create_directory(held);
    auto running = platform::FileLock::hold_folder(held, std::chrono::milliseconds(0));
    ASSERT_TRUE(running);
    const std::size_t earlier_events = events_.events().size();

    std::vector<settling::KeptUndoCopy> told;
    if (at_start) {
      told = settling::settle_stopped_runs({profile()}, npm_profile::RecordSources{}).kept_aside;
    } else {
      const auto installed = install("zyq-b");
      ASSERT_FALSE(installed) << *installed;
      const std::string text = format_updater_error(installed.error());
      EXPECT_NE(text.find("上次 npm 安装的撤销尚未完成（"), std::string::npos) << text;
      EXPECT_NE(text.find(held.string() + " 正被另一个运行中的安装使用"), std::string::npos) << text;
      const auto events = events_.events();
      for (const auto& event : std::vector(events.begin() + earlier_events, events.end())) {
        if (event.name != settling::kKeptAsideEvent) continue;
        const auto kept = settling::kept_aside_in_event(event.payload);
        told.insert(told.end(), kept.begin(), kept.end());
      }
    }

    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].profile, profile().string());
    EXPECT_EQ(told[0].kind, settling::kKeptNpmRun);
    const fs::path copy = told[0].copy;
    EXPECT_EQ(copy.parent_path(), profile());
    EXPECT_TRUE(copy.filename().string().starts_with(".npm-undo-kept-")) << copy;
    EXPECT_TRUE(fs::exists(copy / "undo-journal.json")) << copy;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(top_packages(profile()),
              (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-notes", "1.0.0"}, {"zyq-other", "1.0.0"}}));
  }
}

// An undo that cannot finish (a script of the run made node_modules
// immutable) says so and stays for later. The user fixes the folder and
// installs again: through the program, whose run finishes the undo first,
// or with their own npm. Either way the start that follows never puts the
// old copy back over that install.
TEST_F(NpmUndo, AnUnfinishedUndoIsNeverPutBackOverALaterInstall) {
  make_profile();
  if (!test::keeps_immutable_flag(profile() / "node_modules")) GTEST_SKIP() << "this file system keeps no immutable flag";
  publish_locker();
  publish("zyq-b", "1.0.0");
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "installed again by the program" : "installed again by the user's npm");
    // The last round's undo copy goes after its reply.
    ASSERT_TRUE(test::removals_finished_in(profile()));
    fs::remove_all(profile());
    make_profile();

    const auto locked = install("zyq-locker");
    ASSERT_FALSE(locked);
    EXPECT_NE(format_updater_error(locked.error()).find("撤销未完成，将在下次启动时完成"), std::string::npos)
        << format_updater_error(locked.error());
    // Said once, though both the put-back before the second attempt and the
    // undo after it stopped.
    const std::string said = format_updater_error(locked.error());
    EXPECT_EQ(said.find("撤销未完成"), said.rfind("撤销未完成")) << said;
    ASSERT_TRUE(test::set_immutable(profile() / "node_modules", false));
    if (ours) {
      const auto installed = install("zyq-b");
      ASSERT_TRUE(installed) << format_updater_error(installed.error());
    } else {
      npm("install", "zyq-b@1.0.0");
    }
    std::ofstream(profile() / "node_modules" / "zyq-b" / "data.json") << "{}";
    const std::string package_json = read_file(profile() / "package.json");

    // The next start.
    ASSERT_TRUE(settling::settle_npm_undo_copies(profile()));

    EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}, {"zyq-b", "1.0.0"}}));
    EXPECT_TRUE(fs::exists(profile() / "node_modules" / "zyq-b" / "data.json"));
    EXPECT_EQ(read_file(profile() / "package.json"), package_json);
    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{});
  }
}

// npm lays out two packages, then cannot write the profile's package.json
// (immutable): it ends with its usual end line, though it rolled nothing
// back. The install fails and takes both packages away.
TEST_F(NpmUndo, NpmFailingAfterItsLayoutIsUndoneThoughItPrintsItsEndLine) {
  make_profile();
  if (!test::keeps_immutable_flag(profile() / "package.json")) GTEST_SKIP() << "this file system keeps no immutable flag";
  publish("zyq-pair-dep", "1.0.0");
  publish("zyq-pair", "1.0.0", {{"dependencies", {{"zyq-pair-dep", "1.0.0"}}}});
  const auto before = updates_test::tree_of(profile());
  ASSERT_TRUE(test::set_immutable(profile() / "package.json", true));

  const auto installed = install("zyq-pair");
  ASSERT_TRUE(test::set_immutable(profile() / "package.json", false));

  ASSERT_FALSE(installed) << *installed;
  const std::string text = format_updater_error(installed.error());
  EXPECT_NE(text.find(npm::kNpmOwnEndLine), std::string::npos) << text;
  EXPECT_EQ(text.find("撤销未完成"), std::string::npos) << text;
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
  EXPECT_EQ(updates_test::tree_of(profile()), before);
}

// The same failure past npm's rollback, where a folder that no package of
// npm's cache explains came into node_modules during the run (here by a
// script, as the user's copy would): the running program's undo cannot show
// it to be npm's, so it is kept beside the profile and told, never deleted,
// while npm's own packages go.
TEST_F(NpmUndo, WhatTheRunsUndoCannotShowToBeNpmsIsKeptAsideAndTold) {
  make_profile();
  if (!test::keeps_immutable_flag(profile() / "package.json")) GTEST_SKIP() << "this file system keeps no immutable flag";
  publish("zyq-pair-dep", "1.0.0",
          {{"scripts",
            {{"postinstall",
              "node -e \"const fs = require('fs'); fs.mkdirSync('../zyq-handmade'); "
              "fs.writeFileSync('../zyq-handmade/package.json', JSON.stringify({name: 'zyq-handmade', version: '1.0.0'}))\""}}}});
  publish("zyq-pair", "1.0.0", {{"dependencies", {{"zyq-pair-dep", "1.0.0"}}}});
  const auto modules_before = updates_test::tree_of(profile() / "node_modules");
  const std::size_t earlier_events = events_.events().size();
  ASSERT_TRUE(test::set_immutable(profile() / "package.json", true));

  const auto installed = install("zyq-pair");
  ASSERT_TRUE(test::set_immutable(profile() / "package.json", false));

  ASSERT_FALSE(installed) << *installed;
  EXPECT_EQ(top_packages(profile()), (std::map<std::string, std::string>{{"zyq-a", "1.0.0"}}));
  EXPECT_EQ(updates_test::tree_of(profile() / "node_modules"), modules_before);
  std::vector<settling::KeptUndoCopy> told;
  const auto events = events_.events();
  for (const auto& event : std::vector(events.begin() + earlier_events, events.end())) {
    if (event.name != settling::kKeptAsideEvent) continue;
    const auto kept = settling::kept_aside_in_event(event.payload);
    told.insert(told.end(), kept.begin(), kept.end());
  }
  // Each attempt's script made the folder anew; each undo kept its own.
  ASSERT_FALSE(told.empty());
  for (const settling::KeptUndoCopy& kept : told) {
    EXPECT_EQ(kept.kind, settling::kKeptNpmEntries);
    const fs::path folder = kept.copy;
    EXPECT_EQ(folder.parent_path(), profile());
    EXPECT_EQ(read_file(folder / "node_modules" / "zyq-handmade" / "package.json"),
              R"({"name":"zyq-handmade","version":"1.0.0"})");
    EXPECT_FALSE(fs::exists(folder / "node_modules" / "zyq-pair"));
    EXPECT_FALSE(fs::exists(folder / "node_modules" / "zyq-pair-dep"));
  }
}

// A run refuses to start beside an undo it cannot finish, changing nothing.
TEST_F(NpmUndo, ARunRefusesToStartBesideAnUndoItCannotFinish) {
  make_profile();
  if (!test::keeps_immutable_flag(profile() / "node_modules")) GTEST_SKIP() << "this file system keeps no immutable flag";
  publish("zyq-b", "1.0.0");
  // What the stopped run's npm added while the run lived, which cannot be
  // taken away now.
  leave_undo_copy(profile(), "", npm_args({"zyq-b@1.0.0"}));
  const auto before = updates_test::tree_of(profile() / "node_modules");
  ASSERT_TRUE(test::set_immutable(profile() / "node_modules", true));

  auto run = npm_runs::ProfileNpmRun::begin(profile(), {.root = profile() / ".updater_backups"}, events_);
  ASSERT_TRUE(test::set_immutable(profile() / "node_modules", false));

  ASSERT_FALSE(run);
  const std::string text = format_updater_error(run.error());
  EXPECT_NE(text.find("上次 npm 安装的撤销尚未完成"), std::string::npos) << text;
  EXPECT_NE(text.find(".npm-stage-"), std::string::npos) << text;
  EXPECT_EQ(updates_test::tree_of(profile() / "node_modules"), before);
  EXPECT_EQ(undo_copies_in(profile()).size(), 1u);
}

// Journals that our runs never write, planted beside a profile: the start
// acts on none of what the disk does not agree with, and leaves the planted
// copy as found.
TEST_F(NpmUndo, TheStartActsOnAPlantedJournalOnlyWhereTheDiskAgrees) {
  make_profile();
  const fs::path outside = home_.root() / "outside.json";
  struct Case {
    std::string name;
    std::function<Json(const fs::path& copy)> journal;
  };
  const auto digest_of = [](const fs::path& file) { return *folder_tools::sha256_file(file); };
  const std::vector<Case> cases = {
      {"a link out of the profile",
       [&](const fs::path& copy) {
         std::ofstream(copy / "package.json") << R"({"name":"planted"})";
         return Json{{"modules", nullptr},
                     {"packages", Json::array()},
                     {"files", {{"package.json", {{"link", outside.string()}, {"sha256", digest_of(copy / "package.json")}}}}}};
       }},
      {"package.json that was not there",
       [](const fs::path&) {
         return Json{{"modules", nullptr}, {"packages", Json::array()}, {"files", {{"package.json", nullptr}}}};
       }},
      {"no node_modules before",
       [](const fs::path&) {
         return Json{{"modules", nullptr}, {"packages", Json::array()}, {"files", Json::object()}};
       }},
      {"a package of the copy the journal does not name",
       [](const fs::path& copy) {
         fs::create_directories(copy / "node_modules" / "zyq-a");
         std::ofstream(copy / "node_modules" / "zyq-a" / "package.json") << R"({"name":"zyq-a","version":"0.0.1"})";
         const auto modules = *platform::file_identity(copy / "node_modules");
         return Json{{"modules", {modules.device, modules.inode}},
                     {"packages", Json::array({{{"path", "node_modules/zyq-a"}, {"live", {1, 2}}, {"copy", {3, 4}}}})},
                     {"files", Json::object()}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = updates_test::tree_of(profile());
    auto copy = platform::make_private_folder(profile(), ".npm-stage-");
    ASSERT_TRUE(copy);
    std::ofstream(*copy / "undo-journal.json") << c.journal(*copy).dump();

    EXPECT_TRUE(settling::settle_npm_undo_copies(profile()));

    EXPECT_EQ(undo_copies_in(profile()), std::vector<fs::path>{*copy});
    EXPECT_EQ(updates_test::tree_of(profile(), copy->filename().string()), before);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(profile() / "package.json")));
    EXPECT_FALSE(fs::exists(outside));
    fs::remove_all(*copy);
  }
}

// node_modules in overlayfs's lower layer, where no folder of it can be
// renamed: an npm run that succeeded is undone (the backup of a plugin npm
// pruned cannot be made), and the undo removes what it cannot move aside,
// so the profile ends as it was.
TEST_F(NpmUndo, AnUndoWhereFoldersCannotBeRenamedStillFinishes) {
  make_profile();
  publish("zyq-b", "1.0.0");
  const fs::path hand = profile() / "node_modules" / "zyq-hand";
  fs::create_directories(hand);
  std::ofstream(hand / "package.json") << R"({"name":"zyq-hand","version":"1.0.0"})";
  std::ofstream(profile() / ".npmrc") << "registry=" << registry_.url() << "/\n";
  std::ofstream(profile() / ".updater_backups") << "in the way";
  const auto before = updates_test::tree_of(profile());

  std::optional<platform::ChildOutcome> ran;
  {
    test::ScopedEnv preload("LD_PRELOAD", LOWER_LAYER_RENAMES);
    test::ScopedEnv layer("ZYQ_TEST_LOWER_LAYER", (profile() / "node_modules").string());
    auto started = platform::run_child(
        {.program = INVOKE_COMMAND,
         .arguments = {"install_plugin", Json{{"npmName", "zyq-b"}, {"targetDir", profile().string()}}.dump()},
         .time_limit = std::chrono::seconds(300)});
    ASSERT_TRUE(started);
    ran = std::move(*started);
  }

  EXPECT_NE(ran->out.find("无法备份 npm 移除或替换的插件 zyq-hand"), std::string::npos) << ran->out << ran->err;
  EXPECT_EQ(ran->out.find("撤销未完成"), std::string::npos) << ran->out;
  EXPECT_EQ(updates_test::tree_of(profile()), before);
}

}  // namespace
}  // namespace zyq::updates
