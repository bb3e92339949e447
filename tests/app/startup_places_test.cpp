// The start settles what a stopped run left wherever a command of ours may
// have written: every place the scan reaches and every install target, not
// only the folder the settings name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "app/startup.h"
#include "inventory/package_texts.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(StartupPlaces, TheStartSettlesEveryPlaceTheScanReaches) {
  test::CommandFixture fixture;
  fixture.home.write("named/zyq-own/plugin.manifest.json", test::manifest_json("zyq-own", "Own"));
  fixture.home.write("home/.zyq/plugin-updater-config.json",
                     Json{{"proxy_base_url", ""}, {"plugin_directory", fixture.home.path("named").string()},
                          {"auto_check_updates", false}, {"backup_before_update", true}}
                         .dump());
  // Places the scan reads besides the named folder, and a profile that is
  // only an install target.
  fixture.home.write("home/.zyq/profiles/custom/package.json", R"({"name": "custom", "private": true})");
  const std::vector<std::string> places = {"home/.zyq/plugins", "home/.zyq/extensions", "home/.local/share/ZYQ/plugins",
                                           "home/.zyq/profiles/custom"};
  std::vector<std::string> leftovers;
  for (const std::string& place : places) {
    fixture.home.write(place + "/zyq-a/plugin.manifest.json", test::manifest_json("zyq-a", "A"));
    // An offline apply's new trees, and an unfinished backup.
    leftovers.push_back(place + "/.partial-apply-Ab12Cd/zyq-a/plugin.manifest.json");
    leftovers.push_back(place + "/.updater_backups/.partial-zyq-a_20240101_000000/plugin.manifest.json");
  }
  for (const std::string& leftover : leftovers) fixture.home.write(leftover, test::manifest_json("zyq-a", "A"));

  auto started = app::start_services(fixture.events, fixture.dialogs, fixture.main.poster());
  ASSERT_TRUE(started.has_value()) << started.error();
  for (const std::string& leftover : leftovers) EXPECT_FALSE(fs::exists(fixture.home.path(leftover))) << leftover;
  for (const std::string& place : places) {
    EXPECT_TRUE(fs::exists(fixture.home.path(place + "/zyq-a/plugin.manifest.json"))) << place;
  }
}

}  // namespace
}  // namespace zyq
