// The start settles what a stopped run left wherever a command of ours may
// have written: every place the scan reaches and every install target, not
// only the folder the settings name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "app/startup.h"
#include "folder_tools/copy_tree.h"
#include "inventory/package_texts.h"
#include "settling/kept_old_folder.h"
#include "updates/tree_snapshot.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using updates_test::Tree;
using updates_test::tree_of;

// A place the start reaches and the folder in it where plugin folders lie
// side by side.
struct Place {
  std::string folder;
  std::string row;
};

// What an update stopped while the new version's install scripts ran
// leaves, made by the update's own swap: the old folder kept beside the
// plugin with the update's record, the new tree at the plugin's name. The
// staged replace is let go, as a killed run lets it go.
void stop_an_update_mid_swap(const fs::path& plugin) {
  auto staged = folder_tools::StagedReplace::begin(plugin);
  ASSERT_TRUE(staged) << format_updater_error(staged.error());
  fs::create_directories(staged->tree());
  std::ofstream(staged->tree() / "package.json") << test::package_json("zyq-a", R"("version": "1.1.0")");
  std::ofstream(staged->tree() / "index.js") << "module.exports = 'new';\n";
  ASSERT_TRUE(settling::swap_keeping_old(*staged));
}

// A plugin folder and a folder at its kept name beside it, as one value.
Tree planted_pair(const fs::path& row) {
  Tree pair;
  for (const std::string name : {"zyq-p", ".zyq-p.update-old"}) {
    for (const auto& [entry, what] : tree_of(row / name)) pair[name + "/" + entry] = what;
  }
  return pair;
}

// In every place: an update stopped mid-swap gets its old folder back, a
// kept folder's name alone stays as found, and what an offline apply or a
// backup left at the place's top goes.
TEST(StartupPlaces, TheStartSettlesEveryPlaceTheScanReaches) {
  test::CommandFixture fixture;
  // The named folder is a product root: its plugins lie in its
  // plugin-sources and node_modules.
  fixture.home.write("named/cordis.yml", "plugins: {}\n");
  fixture.home.write("named/zyq-own/plugin.manifest.json", test::manifest_json("zyq-own", "Own"));
  fixture.home.write("home/.zyq/plugin-updater-config.json",
                     Json{{"proxy_base_url", ""}, {"plugin_directory", fixture.home.path("named").string()},
                          {"auto_check_updates", false}, {"backup_before_update", true}}
                         .dump());
  // Places the scan reads besides the named folder, one of them a git work
  // tree, and a profile that is only an install target.
  fixture.home.write("home/.zyq/profiles/custom/package.json", R"({"name": "custom", "private": true})");
  fixture.home.write("home/.local/share/ZYQ-PluginUpdater/plugins/.git/config", "[core]\n");
  const std::vector<Place> places = {
      {"home/.zyq/plugins", "home/.zyq/plugins"},
      {"home/.zyq/extensions", "home/.zyq/extensions"},
      {"home/.local/share/ZYQ/plugins", "home/.local/share/ZYQ/plugins"},
      {"home/.zyq/profiles/custom", "home/.zyq/profiles/custom"},
      {"named", "named/plugin-sources"},
      {"named", "named/node_modules"},
      {"home/.local/share/ZYQ-PluginUpdater/plugins", "home/.local/share/ZYQ-PluginUpdater/plugins"},
  };
  std::vector<std::string> leftovers;
  std::vector<Tree> old_trees;
  std::vector<Tree> planted;
  for (const Place& place : places) {
    fixture.home.write(place.row + "/zyq-a/plugin.manifest.json", test::manifest_json("zyq-a", "A"));
    fixture.home.write(place.row + "/zyq-a/package.json", test::package_json("zyq-a", R"("version": "1.0.0")"));
    fixture.home.write(place.row + "/zyq-a/data.txt", "the user's");
    old_trees.push_back(tree_of(fixture.home.path(place.row + "/zyq-a")));
    stop_an_update_mid_swap(fixture.home.path(place.row + "/zyq-a"));
    // A kept folder's name alone, with no record of ours: someone else's.
    fixture.home.write(place.row + "/zyq-p/package.json", test::package_json("zyq-p", R"("version": "2.0.0")"));
    fixture.home.write(place.row + "/.zyq-p.update-old/package.json", test::package_json("zyq-p", R"("version": "1.0.0")"));
    planted.push_back(planted_pair(fixture.home.path(place.row)));
    // An offline apply's new trees, and an unfinished backup.
    leftovers.push_back(place.folder + "/.partial-apply-Ab12Cd/zyq-a/plugin.manifest.json");
    leftovers.push_back(place.folder + "/.updater_backups/.partial-zyq-a_20240101_000000/plugin.manifest.json");
  }
  for (const std::string& leftover : leftovers) fixture.home.write(leftover, test::manifest_json("zyq-a", "A"));

  auto started = app::start_services(fixture.events, fixture.dialogs, fixture.main.poster());
  ASSERT_TRUE(started.has_value()) << started.error();
  for (const std::string& leftover : leftovers) EXPECT_FALSE(fs::exists(fixture.home.path(leftover))) << leftover;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string& row = places[i].row;
    EXPECT_EQ(tree_of(fixture.home.path(row + "/zyq-a")), old_trees[i]) << row;
    EXPECT_FALSE(fs::exists(fixture.home.path(row + "/.zyq-a.update-old"))) << row;
    EXPECT_FALSE(fs::exists(fixture.home.path(row + "/.zyq-a.update-old.json"))) << row;
    EXPECT_EQ(planted_pair(fixture.home.path(row)), planted[i]) << row;
  }
}

// A bundle install stopped while npm worked, as its journal records it.
void stop_a_bundle_install(test::TempHome& home, const std::string& profile) {
  home.write(profile + "/node_modules/zyq-half/package.json", "half");
  const std::string record = R"({"time":"2025-01-01T00:00:00.5+08:00","bundleId":"b1","version":"1","result":"running","plugins":[{"pluginRef":"zyq-half","status":")";
  home.write(profile + "/.updater_backups/bundle_installs.json",
             record + R"(pending","detail":""}]})" + "\n" + record + R"(failed","detail":""}]})" + "\n");
}

// The bundle target is not the only profile a bundle may have installed
// into: the settings may have named another folder since.
TEST(StartupPlaces, UnfinishedBundleInstallsArePutBackInEveryProfileReached) {
  test::CommandFixture fixture;
  fixture.home.write("home/.zyq/plugin-updater-config.json",
                     Json{{"proxy_base_url", ""}, {"plugin_directory", fixture.home.path("named").string()},
                          {"auto_check_updates", false}, {"backup_before_update", true}}
                         .dump());
  const std::vector<std::string> profiles = {"named", "home/.zyq/profiles/custom", "home/.zyq/profiles/desktop"};
  for (const std::string& profile : profiles) {
    fixture.home.write(profile + "/package.json", R"({"name": "p", "private": true})");
    stop_a_bundle_install(fixture.home, profile);
  }

  auto started = app::start_services(fixture.events, fixture.dialogs, fixture.main.poster());
  ASSERT_TRUE(started.has_value()) << started.error();
  for (const std::string& profile : profiles) {
    EXPECT_FALSE(fs::exists(fixture.home.path(profile + "/node_modules/zyq-half"))) << profile;
    EXPECT_NE(fixture.home.read(profile + "/.updater_backups/bundle_installs.json").find(R"("result":"recovered")"),
              std::string::npos)
        << profile;
  }
}

}  // namespace
}  // namespace zyq
