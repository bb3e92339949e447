// Backups through the dispatcher: every folder an update, an uninstall or an
// offline apply replaces or removes is kept under a name that list_backups
// shows and the next start keeps, whatever the plugin's id and whatever the
// setting for updates says, and restore_backup puts back any backup listed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "folder_tools/digests.h"
#include "folder_tools/file_names.h"
#include "inventory/package_texts.h"
#include "inventory/plugin_scan.h"
#include "settling/stopped_runs.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Sets the plugin directory and the backup setting for updates, leaving the fixture's other
// settings as they were.
void use_plugin_directory(test::CommandFixture& fixture, const fs::path& directory, bool backups) {
  AppConfig settings = fixture.state->config.copy();
  settings.plugin_directory = directory.string();
  settings.backup_before_update = backups;
  fixture.state->config.replace(settings);
}

// A failed call is reported and yields an empty list, so callers' size checks fail instead of
// crashing.
Json list_backups(test::CommandFixture& fixture) {
  const auto listed = fixture.call("list_backups");
  EXPECT_TRUE(listed.has_value()) << listed.error();
  return listed ? Json::parse(*listed) : Json::array();
}

std::vector<std::string> names_of(const Json& backups) {
  std::vector<std::string> names;
  for (const Json& backup : backups) names.push_back(backup["name"]);
  return names;
}

// The pack is written as a zip under the fixture's home and applied through the offline_apply
// command.
app::CommandReply apply_pack(test::CommandFixture& fixture, const std::vector<test::ArchiveEntry>& entries) {
  const fs::path pack = fixture.home.path("pack.zip");
  test::write_bytes(pack, test::zip_bytes(entries));
  return fixture.call("offline_apply", Json{{"path", pack.string()}});
}

TEST(BackupCommands, BackupsOfHiddenAndLongIdsAreListedAndOutliveAStart) {
  test::FakeHttpServer server;
  const std::string tgz = test::tgz_bytes({test::file_entry("package/index.js", "2.0.0")});
  server.route("GET", "/dl/p.tgz", test::FakeReply{.body = tgz});
  // One id starts with a dot and the other is 240 characters long.
  for (const std::string& id : {std::string(".partial-x"), "zyq-" + std::string(236, 'l')}) {
    SCOPED_TRACE(id.substr(0, 20));
    test::CommandFixture fixture;
    const fs::path plugins = fixture.home.path("plugins");
    use_plugin_directory(fixture, plugins, true);
    const std::string manifest = test::manifest_json(id, "P", R"("current_version": "1.0.0")");
    fixture.home.write("plugins/p/plugin.manifest.json", manifest);
    fixture.home.write("plugins/p/index.js", "1.0.0");
    // A local copy of the served archive gives the digest the plugin entry below expects.
    test::write_bytes(fixture.home.path("p.tgz"), tgz);
    PluginInfo listed;
    listed.manifest = {.id = id, .name = "P", .current_version = "1.0.0"};
    listed.install_path = (plugins / "p").string();
    listed.latest_version = "2.0.0";
    listed.download_url = server.base_url() + "/dl/p.tgz";
    listed.sha256 = *folder_tools::sha1_file(fixture.home.path("p.tgz"));
    fixture.state->plugins.replace({listed});

    // The update, the pack apply and the uninstall each replace or remove the plugin folder, so
    // each should leave one backup.
    const auto updated = fixture.call("update_plugin", {{"pluginId", id}, {"force", true}});
    ASSERT_TRUE(updated.has_value()) << updated.error();
    const auto applied = apply_pack(fixture, {test::file_entry("p/plugin.manifest.json", manifest),
                                              test::file_entry("p/index.js", "from the pack")});
    ASSERT_TRUE(applied.has_value()) << applied.error();
    const auto removed = fixture.call("uninstall_plugin", {{"pluginId", id}});
    ASSERT_TRUE(removed.has_value()) << removed.error();

    const std::vector<std::string> names = names_of(list_backups(fixture));
    // One backup each from the update, the apply and the uninstall.
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names) {
      EXPECT_TRUE(name.starts_with(folder_tools::backup_name_prefix(id) + "_")) << name;
      // Even for an id that begins with a dot, the backup's name does not, so it is not hidden.
      EXPECT_FALSE(name.starts_with('.')) << name;
    }
    // The pass a start runs over the plugin directory must leave every listed backup in place.
    settling::settle_stopped_runs({plugins}, {});
    EXPECT_EQ(names_of(list_backups(fixture)), names);
  }
}

// The setting is about updates: a restore from a pack always keeps the
// folder it replaces, with the user's files the pack does not carry.
TEST(BackupCommands, ARestoreKeepsTheFolderItReplacesWithBackupsOff) {
  test::CommandFixture fixture;
  // Backups for updates are off here, yet the apply must still keep the folder it replaces.
  use_plugin_directory(fixture, fixture.home.path("plugins"), false);
  const std::string manifest = test::manifest_json("zyq-p", "P", R"("current_version": "1.0.0")");
  fixture.home.write("plugins/p/plugin.manifest.json", manifest);
  fixture.home.write("plugins/p/data.db", "the user's data");

  const auto applied = apply_pack(fixture, {test::file_entry("p/plugin.manifest.json", manifest)});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  // The pack carries no data.db, so the user's file is gone from the live folder and must be found
  // in the backup.
  EXPECT_FALSE(fs::exists(fixture.home.path("plugins/p/data.db")));
  const Json backups = list_backups(fixture);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0]["name"].get<std::string>().starts_with("zyq-p_")) << backups;
  const fs::path kept = fs::path(backups[0]["path"].get<std::string>()) / "data.db";
  // The fixture reads by paths relative to its home, so the backup's path is made relative to the
  // home's root.
  EXPECT_EQ(fixture.home.read(kept.lexically_relative(fixture.home.root()).string()), "the user's data");
}

// A pack puts plugins back into the profiles of a folder of profiles, whose
// scan lists the profiles; the backup of a plugin it replaced there is
// listed, and restores.
TEST(BackupCommands, AnApplysBackupInAFolderOfProfilesRestores) {
  test::CommandFixture fixture;
  const fs::path profiles = fixture.home.path(".zyq/profiles");
  fixture.home.write(".zyq/profiles/web/package.json", test::package_json("zyq-web"));
  fixture.home.write(".zyq/profiles/web/node_modules/zyq-a/package.json",
                     test::package_json("zyq-a", R"("version": "1.0.0")"));
  fixture.home.write(".zyq/profiles/web/node_modules/zyq-a/data.txt", "mine");
  use_plugin_directory(fixture, profiles, true);
  // The plugin list comes from a scan of the folder of profiles, so zyq-a is known at its place
  // inside the web profile.
  fixture.state->plugins.replace(*inventory::scan_product_plugins(profiles.string()));

  const auto applied = apply_pack(
      fixture, {test::file_entry("web/node_modules/zyq-a/package.json", test::package_json("zyq-a", R"("version": "2.0.0")"))});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  const Json backups = list_backups(fixture);
  ASSERT_EQ(backups.size(), 1u);
  const auto restored =
      fixture.call("restore_backup", {{"backupPath", backups[0]["path"]}, {"pluginId", "zyq-a"}});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  // Both the user's file and the old package.json come back, so the restore put back the whole
  // replaced folder.
  EXPECT_EQ(fixture.home.read(".zyq/profiles/web/node_modules/zyq-a/data.txt"), "mine");
  EXPECT_EQ(fixture.home.read(".zyq/profiles/web/node_modules/zyq-a/package.json"),
            test::package_json("zyq-a", R"("version": "1.0.0")"));
}

}  // namespace
}  // namespace zyq
