#include "updates/records_journal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "updates/install_lock.h"
#include "updates/interrupted_work.h"

namespace zyq::updates {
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
        home.write("p/node_modules/zyq-x/package.json", R"({"version":"new"})");
      }
      fs::remove_all(home.path("p/node_modules/.old"));
    }
    std::optional<platform::FileLock> held;
    if (c.step == Step::done_but_profile_held) {
      auto lock = lock_install_target(home.path("p"), std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      held = std::move(*lock);
    }

    clean_up_interrupted_work({home.path("p")});
    EXPECT_EQ(lock_version(home), c.recorded);
    EXPECT_EQ(fs::exists(records_journal_file_of(folder)), c.step == Step::done_but_profile_held);
  }
}

}  // namespace
}  // namespace zyq::updates
