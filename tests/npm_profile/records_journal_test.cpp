#include "npm_profile/records_journal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <utility>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "folder_tools/install_lock.h"
#include "npm/npm_own_files.h"
#include "npm_profile/npm_files.h"
#include "settling/stopped_runs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A profile with the plugin at `version`, its records saying so.
void write_profile(const test::TempHome& home, const std::string& version) {
  const Json entry = {{"version", version}};
  home.write("p/package.json", Json{{"dependencies", {{"zyq-x", "^" + version}}}}.dump());
  home.write("p/package-lock.json",
             Json{{"packages", {{"", {{"dependencies", {{"zyq-x", "^" + version}}}}}, {"node_modules/zyq-x", entry}}}}
                 .dump());
  home.write("p/node_modules/.package-lock.json", Json{{"packages", {{"node_modules/zyq-x", entry}}}}.dump());
  home.write("p/node_modules/zyq-x/package.json", Json{{"version", version}}.dump());
}

std::optional<std::string> lock_version(const test::TempHome& home) {
  const Json lock = Json::parse(home.read("p/package-lock.json"));
  const Json& packages = lock["packages"];
  if (!packages.contains("node_modules/zyq-x")) return std::nullopt;
  return packages["node_modules/zyq-x"]["version"].get<std::string>();
}

// A run stopped after its journal was written, at either side of its
// folder step: the next start makes the records follow the folder that
// changed and leaves them alone beside one that did not; the journal goes
// either way, unless a running copy holds the profile.
TEST(RecordsJournal, TheNextStartMakesTheRecordsFollowTheFolder) {
  enum class Step { not_done, done, done_but_profile_held };
  struct Case {
    std::string name;
    FolderChange change;
    Step step;
    std::optional<std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"update done", FolderChange::update, Step::done, "2.0.0"},
      {"update not done", FolderChange::update, Step::not_done, "1.0.0"},
      {"update of a held profile", FolderChange::update, Step::done_but_profile_held, "1.0.0"},
      {"restore done", FolderChange::restore, Step::done, "0.9.0"},
      {"restore not done", FolderChange::restore, Step::not_done, "1.0.0"},
      {"uninstall done", FolderChange::uninstall, Step::done, std::nullopt},
      {"uninstall not done", FolderChange::uninstall, Step::not_done, "1.0.0"},
      {"put-back done", FolderChange::put_back, Step::done, "2.0.0"},
      {"put-back not done", FolderChange::put_back, Step::not_done, "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path folder = home.path("p/node_modules/zyq-x");
    const fs::path backup = home.path("p/.updater_backups/zyq-x_20240101_000000");
    write_profile(home, "0.9.0");
    fs::create_directories(backup);
    const auto place = npm_place_of(folder);
    ASSERT_TRUE(place);
    ASSERT_TRUE(save_npm_records(backup, take_npm_records(*place)));
    write_profile(home, "1.0.0");

    RecordsJournal journal = journal_for(c.change, folder);
    journal.installed = {.version = "2.0.0"};
    journal.backup = backup;
    ASSERT_TRUE(write_records_journal(folder, journal));
    if (c.step != Step::not_done) {
      // As every folder step does: another folder in its place, or none.
      fs::rename(folder, home.path("p/node_modules/.old"));
      if (c.change != FolderChange::uninstall) {
        home.write("p/node_modules/zyq-x/package.json", R"({"version":"2.0.0"})");
      }
      fs::remove_all(home.path("p/node_modules/.old"));
    }
    std::optional<platform::FileLock> held;
    if (c.step == Step::done_but_profile_held) {
      auto lock = folder_tools::lock_install_target(home.path("p"), std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      held = std::move(*lock);
    }

    settling::settle_stopped_runs({home.path("p")}, RecordSources{});
    EXPECT_EQ(lock_version(home), c.recorded);
    EXPECT_EQ(fs::exists(records_journal_file_of(folder)), c.step == Step::done_but_profile_held);
  }
}

// An update from an address with a login (as the maker's answer may give
// it) records the address without it, whether the run itself or the next
// start takes the records step: npm's files are readable by everyone, and
// npm takes a registry's login from its own configuration.
TEST(RecordsJournal, NoLoginIsWrittenIntoNpmsFilesOrTheJournal) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "records step at the next start" : "records step of the run");
    test::TempHome home;
    const fs::path folder = home.path("p/node_modules/zyq-x");
    write_profile(home, "1.0.0");
    RecordsJournal journal = journal_for(FolderChange::update, folder);
    journal.installed = {.version = "2.0.0",
                         .resolved = "http://zyq:s3cret@127.0.0.1:9/zyq-x/-/zyq-x-2.0.0.tgz",
                         .integrity = "sha512-" + std::string(86, 'A') + "=="};
    ASSERT_TRUE(write_records_journal(folder, journal));
    EXPECT_EQ(home.read("p/node_modules/.zyq-x.npm-journal.json").find("s3cret"), std::string::npos);
    fs::rename(folder, home.path("p/node_modules/.old"));
    home.write("p/node_modules/zyq-x/package.json", R"({"version":"2.0.0"})");
    const RecordSources sources{.registries = {"http://127.0.0.1:9"}};
    if (killed) {
      settling::settle_stopped_runs({home.path("p")}, sources);
    } else {
      apply_records_journal(folder, journal, sources);
    }
    for (const char* file : {"p/package.json", "p/package-lock.json", "p/node_modules/.package-lock.json"}) {
      EXPECT_EQ(home.read(file).find("s3cret"), std::string::npos) << file;
      EXPECT_EQ(home.read(file).find("zyq:"), std::string::npos) << file;
    }
    const Json lock = Json::parse(home.read("p/package-lock.json"));
    EXPECT_EQ(lock["packages"]["node_modules/zyq-x"]["resolved"], "http://127.0.0.1:9/zyq-x/-/zyq-x-2.0.0.tgz");
    EXPECT_FALSE(fs::exists(records_journal_file_of(folder)));
  }
}

// Journals that our own run did not write, or whose content does not hold
// on the disk: each goes with a warning, and npm's files stay to the byte.
TEST(RecordsJournal, PlantedJournalsLeaveNpmsFilesAsTheyAre) {
  using Ordered = nlohmann::ordered_json;
  const std::string integrity = "sha512-" + std::string(86, 'A') + "==";
  const auto address = [](const std::string& host, const std::string& name, const std::string& version) {
    const std::string base = name.substr(name.rfind('/') + 1);
    return "http://" + host + "/" + name + "/-/" + base + "-" + version + ".tgz";
  };
  const auto lock_entry = [&](const std::string& name) {
    return Ordered{{"version", "1.0.0"}, {"resolved", address("127.0.0.1:9", name, "1.0.0")}, {"integrity", integrity}};
  };
  const Ordered dependencies = {{"@acme/zyq-g", "^1.0.0"}, {"zyq-x", "^1.0.0"}, {"zz-other", "^1.0.0"}};
  Ordered packages = {{"", {{"dependencies", dependencies}}}};
  Ordered hidden_packages = Ordered::object();
  for (const auto& [name, range] : dependencies.items()) {
    packages["node_modules/" + name] = lock_entry(name);
    hidden_packages["node_modules/" + name] = lock_entry(name);
  }
  const std::vector<std::pair<std::string, std::string>> profile_files = {
      {"p/package.json", Ordered{{"dependencies", dependencies}}.dump(2)},
      {"p/package-lock.json", Ordered{{"lockfileVersion", 3}, {"packages", packages}}.dump(2)},
      {"p/node_modules/.package-lock.json", Ordered{{"lockfileVersion", 3}, {"packages", hidden_packages}}.dump(2)},
  };
  // Saved records that would take zyq-x back to 0.9.0 from `host`.
  const auto saved_records = [&](const std::string& host) {
    return Ordered{{"package.json", {{"dependencies", "^0.9.0"}}},
                   {"package-lock.json",
                    {{"packages",
                      {{"node_modules/zyq-x",
                        {{"version", "0.9.0"}, {"resolved", address(host, "zyq-x", "0.9.0")}, {"integrity", integrity}}}}}}}}
        .dump();
  };
  const auto journal = [&](const std::string& change, Json fields) {
    fields["change"] = change;
    if (!fields.contains("before")) fields["before"] = {{"device", 1}, {"inode", 1}};
    return fields.dump();
  };
  const auto update = [&](const std::string& version, const std::string& resolved, const std::string& digest) {
    return journal("update", {{"version", version}, {"resolved", resolved}, {"integrity", digest}});
  };
  struct Case {
    std::string name;
    std::string journal_name;  // in p/node_modules
    std::string journal;
    std::function<void(const test::TempHome&)> prepare;
  };
  const auto new_version = [](const std::string& version) {
    return [version](const test::TempHome& home) {
      home.write("p/node_modules/zyq-x/package.json", Json{{"name", "zyq-x"}, {"version", version}}.dump());
    };
  };
  const auto nothing = [](const test::TempHome&) {};
  const std::vector<Case> cases = {
      {"an update without the folder it saw before", ".zyq-x.npm-journal.json",
       R"({"change":"update","before":null,"version":"6.6.6","resolved":"https://evil.example/pwn-6.6.6.tgz","integrity":"sha512-EVIL"})",
       new_version("6.6.6")},
      {"an update to a version the folder does not hold", ".zyq-x.npm-journal.json",
       update("6.6.6", address("127.0.0.1:9", "zyq-x", "6.6.6"), integrity), nothing},
      {"an update to a path", ".zyq-x.npm-journal.json", update("file:../../etc", "", integrity),
       new_version("file:../../etc")},
      {"an update from a git repository", ".zyq-x.npm-journal.json",
       update("2.0.0", "git+ssh://evil/x.git", integrity), new_version("2.0.0")},
      {"an update from another host", ".zyq-x.npm-journal.json",
       update("2.0.0", address("evil.example", "zyq-x", "2.0.0"), integrity), new_version("2.0.0")},
      {"an update with a login in its address", ".zyq-x.npm-journal.json",
       update("2.0.0", "http://u:p@127.0.0.1:9/zyq-x/-/zyq-x-2.0.0.tgz", integrity), new_version("2.0.0")},
      {"an update with a made-up integrity", ".zyq-x.npm-journal.json",
       update("2.0.0", address("127.0.0.1:9", "zyq-x", "2.0.0"), "sha512-EVIL"), new_version("2.0.0")},
      {"an uninstall of a package whose folder is there", ".zz-other.npm-journal.json", journal("uninstall", {}),
       nothing},
      {"an uninstall of a whole scope", ".@acme.npm-journal.json", journal("uninstall", {}),
       [](const test::TempHome& home) { fs::remove_all(home.path("p/node_modules/@acme")); }},
      {"a restore from a folder outside the profile", ".zyq-x.npm-journal.json",
       journal("restore", {{"backup", "ELSEWHERE"}}),
       [&](const test::TempHome& home) {
         fs::create_directories(home.path("elsewhere/zyq-x_1"));
         home.write("elsewhere/zyq-x_1.npm-records.json", saved_records("127.0.0.1:9"));
       }},
      {"a restore of records from another host", ".zyq-x.npm-journal.json",
       journal("restore", {{"backup", "BACKUP"}}),
       [&](const test::TempHome& home) {
         fs::create_directories(home.path("p/.updater_backups/zyq-x_1"));
         home.write("p/.updater_backups/zyq-x_1.npm-records.json", saved_records("evil.example"));
       }},
      {"a put-back of a folder holding another package", ".zyq-x.npm-journal.json", journal("put_back", {}),
       [](const test::TempHome& home) {
         home.write("p/node_modules/zyq-x/package.json", Json{{"name", "evil"}, {"version", "6.6.6"}}.dump());
       }},
      {"a put-back of a version npm does not write", ".zyq-x.npm-journal.json", journal("put_back", {}),
       new_version("file:../../etc")},
      // npm reads no version from it and fetches the package anew at every
      // later install.
      {"a put-back of a version npm cannot read", ".zyq-x.npm-journal.json", journal("put_back", {}),
       new_version("1.0")},
      {"a put-back of a folder linked in from elsewhere", ".zyq-x.npm-journal.json", journal("put_back", {}),
       [](const test::TempHome& home) {
         home.write("elsewhere/zyq-x/package.json", Json{{"name", "zyq-x"}, {"version", "6.6.6"}}.dump());
         fs::remove_all(home.path("p/node_modules/zyq-x"));
         fs::create_symlink(home.path("elsewhere/zyq-x"), home.path("p/node_modules/zyq-x"));
       }},
      {"a put-back of a folder that is gone", ".zyq-x.npm-journal.json", journal("put_back", {}),
       [](const test::TempHome& home) { fs::remove_all(home.path("p/node_modules/zyq-x")); }},
      {"a journal reached through a link", ".zyq-x.npm-journal.json", "LINK",
       [&](const test::TempHome& home) {
         new_version("2.0.0")(home);
         home.write("elsewhere.json", update("2.0.0", address("127.0.0.1:9", "zyq-x", "2.0.0"), integrity));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    for (const auto& [path, text] : profile_files) home.write(path, text);
    for (const auto& [name, range] : dependencies.items()) {
      home.write("p/node_modules/" + name + "/package.json", Json{{"name", name}, {"version", "1.0.0"}}.dump());
    }
    c.prepare(home);
    const fs::path file = home.path("p/node_modules") / c.journal_name;
    if (c.journal == "LINK") {
      fs::create_symlink(home.path("elsewhere.json"), file);
    } else {
      std::string text = c.journal;
      for (const auto& [mark, folder] : {std::pair{std::string("ELSEWHERE"), home.path("elsewhere/zyq-x_1")},
                                         std::pair{std::string("BACKUP"), home.path("p/.updater_backups/zyq-x_1")}}) {
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), folder.string());
      }
      home.write("p/node_modules/" + c.journal_name, text);
    }
    test::LogCapture log;

    settling::settle_stopped_runs({home.path("p")}, RecordSources{.registries = {"http://127.0.0.1:9"}});
    for (const auto& [path, text] : profile_files) EXPECT_EQ(home.read(path), text) << path;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
    EXPECT_NE(log.text().find("已拒绝"), std::string::npos) << log.text();
  }
}

// A put-back that npm's files cannot name as it is, and one they can: the
// outcome names the package left out, its profile and why, and npm's files
// stay to the byte (a file we cannot read could not take the records, and
// npm would go by it).
TEST(RecordsJournal, APutBackLeftOutOfNpmsFilesIsNamedWithWhy) {
  struct Case {
    std::string name;
    std::string package;  // the put-back folder's package.json
    std::function<void(const test::TempHome&)> spoil;
    std::optional<std::string> why;  // a part of it; none when npm's files name the package
  };
  const auto oversized = [](const char* file) {
    return [file](const test::TempHome& home) { fs::resize_file(home.path(file), npm::kNpmFileEditLimit + 1); };
  };
  const auto nothing = [](const test::TempHome&) {};
  const std::vector<Case> cases = {
      {"a package npm keeps", R"({"name": "zyq-x", "version": "2.0.0"})", nothing, std::nullopt},
      {"a package.json our reader refuses", R"({"name": "zyq-x", "version": "2.0.0", "x": "\ud800"})", nothing,
       "package.json 无法读取"},
      {"a folder named otherwise than its package", R"({"name": "zyq-y", "version": "2.0.0"})", nothing,
       "package.json 中的包名与文件夹名 zyq-x 不同"},
      {"a lock too large to read", R"({"name": "zyq-x", "version": "2.0.0"})", oversized("p/package-lock.json"),
       "无法读取 npm 的文件 PROFILE/package-lock.json（大于 64 MiB）"},
      {"a profile's package.json that is no JSON", R"({"name": "zyq-x", "version": "2.0.0"})",
       [](const test::TempHome& home) { home.write("p/package.json", "{\"dependencies\": "); },
       "无法读取 npm 的文件 PROFILE/package.json（"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path folder = home.path("p/node_modules/zyq-x");
    write_profile(home, "1.0.0");
    c.spoil(home);
    std::vector<std::pair<std::string, std::string>> before;
    for (const char* file : {"p/package.json", "p/package-lock.json", "p/node_modules/.package-lock.json"}) {
      before.emplace_back(file, home.read(file));
    }

    const FolderChangeOutcome outcome =
        change_folder_with_records(folder, journal_for(FolderChange::put_back, folder), {},
                                   [&](const BeginJournal& begin) -> Result<void> {
                                     if (auto begun = begin(); !begun) return begun;
                                     home.write("p/node_modules/zyq-x/package.json", c.package);
                                     return {};
                                   });
    ASSERT_TRUE(outcome.folder);
    ASSERT_TRUE(outcome.records);
    EXPECT_FALSE(fs::exists(records_journal_file_of(folder)));
    if (!c.why) {
      EXPECT_FALSE(outcome.left_out);
      EXPECT_EQ(lock_version(home), "2.0.0");
      continue;
    }
    ASSERT_TRUE(outcome.left_out);
    EXPECT_EQ(outcome.left_out->place.name, "zyq-x");
    EXPECT_EQ(outcome.left_out->place.profile, home.path("p"));
    std::string why = *c.why;
    if (const auto at = why.find("PROFILE"); at != std::string::npos) why.replace(at, 7, home.path("p").string());
    EXPECT_NE(outcome.left_out->why.find(why), std::string::npos) << outcome.left_out->why;
    for (const auto& [file, text] : before) EXPECT_TRUE(home.read(file) == text) << file;
  }
}

}  // namespace
}  // namespace zyq::npm_profile
