// The inventory and catalog commands through the real dispatcher, with the
// catalog served signed by a test key from a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_test_support.h"
#include "folder_tools/install_lock.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Relative to the temporary home; a successful scan writes the chosen folder into this file as
// plugin_directory.
constexpr std::string_view kSettingsFile = "home/.zyq/plugin-updater-config.json";

// One catalog page holding the weather plugin, so one request serves it all.
const std::string kCatalogPage =
    R"({"total":1,"plugins":[{"id":"ZYQ-Weather","description":"天气","github_description":"Weather",)"
    R"("category":"tools","stars":5,"downloads":70}]})";

// Each test gets a fixture with two plugins on disk, a loopback catalog server and a signer whose
// verifier the catalog trusts.
class InventoryCommands : public ::testing::Test {
 public:
  InventoryCommands() {
    fixture_.catalog.setup.endpoints = test::loopback_endpoints(server_);
    fixture_.catalog.setup.verifier = signer_.verifier();
    // Two plugins in a plain folder, each in its own sub-folder.
    fixture_.home.write("plugins/weather/plugin.manifest.json",
                        R"({"id": "zyq-weather", "name": "Weather", "current_version": "1.0.0", "enabled": true})");
    fixture_.home.write("plugins/notes/plugin.manifest.json",
                        R"({"id": "zyq-notes", "name": "Notes", "current_version": "0.3.0", "enabled": true})");
  }

  // The signer is a parameter so a test can sign the page with a key the catalog does not trust.
  void serve_catalog(const test::TestSigner& signer) {
    server_.route("GET", "/api/plugins", test::signed_reply(signer, kCatalogPage));
  }

  std::string plugins_folder() const { return fixture_.home.path("plugins").string(); }

  // Parses a successful reply; a failed one records a test failure and yields a null json, so
  // later checks fail instead of crashing on a parse.
  json call_ok(const std::string& name, json args = json::object()) {
    auto reply = fixture_.call(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << name << ": " << reply.error();
    return reply ? json::parse(*reply) : json();
  }

  // Ids of the plugins held in app state, in their held order, for comparison with a reply.
  std::vector<std::string> held_ids() const {
    std::vector<std::string> ids;
    for (const PluginInfo& info : fixture_.state->plugins.copy()) ids.push_back(info.manifest.id);
    return ids;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : fixture_.events.events()) names.push_back(event.name);
    return names;
  }

  // Members are built in declaration order and destroyed in reverse, so direct_ exists before the
  // fixture and servers and outlives them.
  test::DirectConnections direct_;
  test::CommandFixture fixture_;
  test::FakeHttpServer server_;
  test::TestSigner signer_;
};

std::vector<std::string> reply_ids(const json& list) {
  std::vector<std::string> ids;
  for (const json& record : list) ids.push_back(record["manifest"]["id"]);
  return ids;
}

TEST_F(InventoryCommands, ScanPluginsListsTheFolderAndRemembersIt) {
  serve_catalog(signer_);
  const json list = call_ok("scan_plugins", {{"directory", plugins_folder()}});

  // notes comes before weather, so list[1] below is the weather record.
  ASSERT_EQ(reply_ids(list), (std::vector<std::string>{"zyq-notes", "zyq-weather"}));
  EXPECT_EQ(list[1]["install_path"], plugins_folder() + "/weather");
  // The verified catalog completes the matching record, and only that one.
  EXPECT_EQ(list[1]["description_zh"], "天气");
  EXPECT_EQ(list[1]["category"], "tools");
  EXPECT_EQ(list[1]["stars"], 5);
  EXPECT_EQ(list[0]["category"], nullptr);
  EXPECT_EQ(held_ids(), reply_ids(list));

  // A successful scan stores the folder both in memory and in the settings file.
  EXPECT_EQ(fixture_.state->config.copy().plugin_directory, plugins_folder());
  EXPECT_EQ(json::parse(fixture_.home.read(kSettingsFile))["plugin_directory"], plugins_folder());
  EXPECT_TRUE(fixture_.events.events().empty()) << "a verified catalog is not announced by the scan";
}

TEST_F(InventoryCommands, ScanPluginsHoldsBackARejectedCatalogAndSaysSo) {
  // The last accepted catalog stands in for the tampered one.
  catalog::save_catalog_cache({{.name = "zyq-weather", .category = "cached", .stars = 1}});
  const test::TestSigner stranger;
  serve_catalog(stranger);

  const json list = call_ok("scan_plugins", {{"directory", plugins_folder()}});
  ASSERT_EQ(reply_ids(list), (std::vector<std::string>{"zyq-notes", "zyq-weather"}));
  EXPECT_EQ(list[1]["category"], nullptr);
  EXPECT_EQ(list[1]["stars"], nullptr);

  // The rejection is announced once as a catalog_status event, and get_catalog_trust returns the
  // same verdict afterwards.
  const std::string rejected = R"({"sig_valid":false,"source":"scan: signature rejected"})";
  ASSERT_EQ(event_names(), std::vector<std::string>{"catalog_status"});
  EXPECT_EQ(fixture_.events.events()[0].payload, rejected);
  EXPECT_EQ(fixture_.call("get_catalog_trust").value_or(""), rejected);
}

TEST_F(InventoryCommands, ScanPluginsOfAMissingFolderChangesNothing) {
  const std::string missing = fixture_.home.path("missing").string();
  auto reply = fixture_.call("scan_plugins", {{"directory", missing}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "插件目录不存在: " + missing);
  EXPECT_TRUE(held_ids().empty());
  EXPECT_EQ(fixture_.state->config.copy().plugin_directory, "");
  EXPECT_FALSE(fs::exists(fixture_.home.path(kSettingsFile)));
  // A failed scan touches nothing: no held plugins, no stored folder, no settings file, and not
  // even a catalog request.
  EXPECT_TRUE(server_.requests().empty()) << "no catalog request for a failed scan";
}

TEST_F(InventoryCommands, AutoScanFindsTheProfileAndTakesItAsThePluginDirectory) {
  serve_catalog(signer_);
  // The only profile under home/.zyq/profiles is "web", and auto_scan_plugins takes that folder as
  // the plugin directory.
  fixture_.home.write("home/.zyq/profiles/web/weather/plugin.manifest.json",
                      R"({"id": "zyq-weather", "name": "Weather", "current_version": "1.0.0"})");

  const json list = call_ok("auto_scan_plugins");
  ASSERT_EQ(reply_ids(list), std::vector<std::string>{"zyq-weather"});
  EXPECT_EQ(list[0]["stars"], 5);
  const std::string profile = fixture_.home.home().string() + "/.zyq/profiles/web";
  EXPECT_EQ(fixture_.state->config.copy().plugin_directory, profile);
  EXPECT_EQ(json::parse(fixture_.home.read(kSettingsFile))["plugin_directory"], profile);
  EXPECT_EQ(held_ids(), std::vector<std::string>{"zyq-weather"});
}

TEST_F(InventoryCommands, SetPluginEnabledRewritesTheManifestAndTheHeldRecord) {
  serve_catalog(signer_);
  call_ok("scan_plugins", {{"directory", plugins_folder()}});

  // Success replies null and rewrites only the enabled key of the manifest, keeping
  // current_version as it was.
  EXPECT_EQ(fixture_.call("set_plugin_enabled", {{"pluginId", "zyq-notes"}, {"enabled", false}}).value_or(""),
            "null");
  const json manifest = json::parse(fixture_.home.read("plugins/notes/plugin.manifest.json"));
  EXPECT_EQ(manifest["enabled"], false);
  EXPECT_EQ(manifest["current_version"], "0.3.0");
  for (const PluginInfo& info : fixture_.state->plugins.copy()) {
    EXPECT_EQ(info.manifest.enabled, info.manifest.id != "zyq-notes") << info.manifest.id;
  }
  EXPECT_EQ(json::parse(fixture_.home.read("plugins/weather/plugin.manifest.json"))["enabled"], true);

  // An id not held in state is an error, not a quiet no-op.
  auto unknown = fixture_.call("set_plugin_enabled", {{"pluginId", "zyq-missing"}, {"enabled", true}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "其他错误: 未找到插件: zyq-missing");
}

// An npm run of ours holds its profile's install lock, and a run that fails
// puts the package folders back as they stood before it, with whatever a
// switch wrote into them meanwhile. The window waits for the switch, so a
// switch of a package of a profile in use is refused and changes nothing;
// once the run is over it goes through. A plugin folder npm does not lay
// out switches all the same.
TEST_F(InventoryCommands, SetPluginEnabledOfAPackageIsRefusedWhileItsProfileIsInUse) {
  // zyq-a sits under node_modules and zyq-c under plugin-sources; zyq-a has no manifest yet, so a
  // switch would have to create one.
  const std::string profile = fixture_.home.path("profile").string();
  fixture_.home.write("profile/package.json", R"({"name": "profile", "private": true})");
  fixture_.home.write("profile/node_modules/zyq-a/package.json", R"({"name": "zyq-a", "version": "1.0.0"})");
  fixture_.home.write("profile/plugin-sources/zyq-c/package.json", R"({"name": "zyq-c", "version": "1.0.0"})");
  call_ok("scan_plugins", {{"directory", profile}});
  const fs::path manifest = fixture_.home.path("profile/node_modules/zyq-a/plugin.manifest.json");
  auto enabled = [&](const std::string& id) {
    for (const PluginInfo& info : fixture_.state->plugins.copy()) {
      if (info.manifest.id == id) return info.manifest.enabled;
    }
    ADD_FAILURE() << id << " is not listed";
    return true;
  };

  // Held in an optional so the lock can be released partway through the test with reset.
  auto held = std::optional(folder_tools::lock_install_target(profile));
  ASSERT_TRUE(*held);
  auto refused = fixture_.call("set_plugin_enabled", {{"pluginId", "zyq-a"}, {"enabled", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "其他错误: 安装目录正被另一个操作使用，请稍后再试: " + profile);
  // The refused switch wrote no manifest and left the held record enabled.
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(enabled("zyq-a"));
  // zyq-c lies outside node_modules, so it switches even while the profile is locked.
  EXPECT_EQ(fixture_.call("set_plugin_enabled", {{"pluginId", "zyq-c"}, {"enabled", false}}).value_or(""), "null");
  EXPECT_FALSE(enabled("zyq-c"));

  held.reset();
  // Once the lock is released the same switch succeeds and creates the manifest with enabled
  // false.
  EXPECT_EQ(fixture_.call("set_plugin_enabled", {{"pluginId", "zyq-a"}, {"enabled", false}}).value_or(""), "null");
  EXPECT_EQ(json::parse(test::read_file(manifest))["enabled"], false);
  EXPECT_FALSE(enabled("zyq-a"));
}

TEST_F(InventoryCommands, OpenPluginFolderNamesWhatIsNotThere) {
  serve_catalog(signer_);
  call_ok("scan_plugins", {{"directory", plugins_folder()}});
  // The listed folder went away after the scan: nothing is launched.
  fs::remove_all(fixture_.home.path("plugins/notes"));

  // notes was scanned but its folder then removed, so it fails with that folder's path, while an
  // id never scanned fails as not found.
  const struct {
    const char* id;
    std::string error;
  } cases[] = {
      {"zyq-notes", "插件目录不存在: " + plugins_folder() + "/notes"},
      {"zyq-missing", "其他错误: 未找到插件: zyq-missing"},
  };
  for (const auto& c : cases) {
    auto reply = fixture_.call("open_plugin_folder", {{"pluginId", c.id}});
    ASSERT_FALSE(reply.has_value()) << c.id;
    EXPECT_EQ(reply.error(), c.error);
  }
}

TEST_F(InventoryCommands, TheMarketListLeavesItsVerdictForGetCatalogTrust) {
  // Before any catalog load the verdict is null with source "none".
  EXPECT_EQ(fixture_.call("get_catalog_trust").value_or(""), R"({"sig_valid":null,"source":"none"})");
  serve_catalog(signer_);

  const json market = call_ok("list_catalog_plugins");
  ASSERT_EQ(market.size(), 1u);
  EXPECT_EQ(market[0]["name"], "ZYQ-Weather");
  EXPECT_EQ(market[0]["desc_en"], "Weather");
  // The catalog page carries no sha256, so the market entry has null there.
  EXPECT_EQ(market[0]["sha256"], nullptr);

  // A verified load names the server's host as its source.
  const std::string verified = R"({"sig_valid":true,"source":"127.0.0.1"})";
  ASSERT_EQ(event_names(), std::vector<std::string>{"catalog_status"});
  EXPECT_EQ(fixture_.events.events()[0].payload, verified);
  EXPECT_EQ(fixture_.call("get_catalog_trust").value_or(""), verified);
}

TEST_F(InventoryCommands, AnUnreachableCatalogIsAnEmptyMarketMarkedUnavailable) {
  {
    const test::FakeHttpServer gone;
    fixture_.catalog.setup.endpoints = test::loopback_endpoints(gone);
  }
  EXPECT_EQ(call_ok("list_catalog_plugins"), json::array());
  const json trust = json::parse(fixture_.call("get_catalog_trust").value_or("{}"));
  EXPECT_EQ(trust["sig_valid"], nullptr);
  // An unreachable catalog gives an empty market and a null verdict whose source starts with
  // "unavailable: ", and the one event emitted carries that same verdict.
  EXPECT_TRUE(trust["source"].get<std::string>().starts_with("unavailable: ")) << trust.dump();
  ASSERT_EQ(event_names(), std::vector<std::string>{"catalog_status"});
  EXPECT_EQ(json::parse(fixture_.events.events()[0].payload), trust);
}

}  // namespace
}  // namespace zyq::app
