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

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "npm_profile/npm_records.h"
#include "npm_profile/records_journal.h"
#include "platform/child_process.h"
#include "net/http_client.h"
#include "support/archive_builder.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/records_kill_points.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using updates_test::Cut;
using updates_test::describe;
using updates_test::differences;
using updates_test::json_file;
using updates_test::last_reply;
using updates_test::Outcome;
using updates_test::RecordsKillPoints;
using updates_test::run_cut;
using updates_test::text_at;
using updates_test::Versions;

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
      // The last round's undo copy goes after its reply.
      ASSERT_TRUE(test::removals_finished_in(profile()));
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

    // Stopped right after the undo moved a package folder back, before the
    // rest and npm's files followed: the next start finishes putting the
    // profile back. A run whose npm changed no package folder moves none.
    SCOPED_TRACE("killed right after a package folder was put back");
    prepare();
    {
      const test::ScopedEnv preload("LD_PRELOAD", KILL_AFTER_SWAP);
      const test::ScopedEnv watched("ZYQ_KILL_AFTER_SWAP", (profile() / "node_modules").string());
      const Outcome cut = run_cut(args, {});
      if (cut.exit_code != -1) {
        EXPECT_EQ(cut.exit_code, 1) << "the run neither failed nor was stopped at its put-back";
      }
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
