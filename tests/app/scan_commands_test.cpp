// The two scan commands: what they find, what they keep in the state and in
// the settings file, and when they tell the page about the catalog's trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_fixture.h"
#include "inventory/package_texts.h"
#include "json/json.h"

namespace zyq::app {
namespace {

namespace fs = std::filesystem;
using test::package_json;
using ::testing::ElementsAre;

// The real state and dispatcher; the catalog comes from its slot or fails at
// once on a closed loopback port.
struct ScanFixture : test::CommandFixture {
  // A fresh catalog in the slot, so the refresh hands it out without a load.
  void serve_catalog(std::optional<bool> sig_valid) {
    // The tests below expect this catalog entry to be merged into the record scanned from the
    // package "zyq-weather", so the catalog's capitalised name still finds the lower-case package.
    CatalogEntry entry{.name = "ZYQ-Weather", .category = "tools", .stars = 5, .downloads = 70};
    entry.description = CatalogDescription{.en = "Weather", .zh = "天气"};
    // The sig_valid verdict passes through unchanged: true stands for a verified catalog, false
    // for a rejected one, and nullopt for an unsigned one, as the trace labels in
    // TheSignatureVerdictDecidesTheMerge name them.
    catalog.slot.store(catalog::LoadedCatalog{
        .entries = {entry}, .source = "test", .loaded_at = catalog.setup.clock(), .sig_valid = sig_valid});
  }

  // This changes only the settings held in memory. saved_settings() reads the file on disk, so a
  // test can tell whether a command saved the settings or only kept them.
  void set_plugin_directory(const std::string& folder) {
    state->config.with([&](AppConfig& settings) { settings.plugin_directory = folder; });
  }

  // Returns a copy taken under the config guard, so later writes by a command do not change a
  // value the test already holds.
  std::string plugin_directory() const { return state->config.copy().plugin_directory; }
};

// Gives nullopt both when no file exists and when its text does not parse.
// EXPECT_FALSE(saved_settings()) therefore proves that no readable settings file was written.
std::optional<AppConfig> saved_settings() {
  std::ifstream in(config_file_path());
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = parse_app_config(text);
  return settings ? std::optional(*settings) : std::nullopt;
}

// Parses the reply as a JSON array and collects each record's install_path, keeping the order of
// the reply.
std::vector<std::string> reply_paths(const std::string& reply) {
  std::vector<std::string> paths;
  for (const auto& record : nlohmann::json::parse(reply)) paths.push_back(record["install_path"]);
  return paths;
}

// True only when no listed folder exists. An empty list also gives true.
bool nothing_exists(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (fs::exists(folder)) return false;
  }
  return true;
}

// The trust the state holds before any catalog_status event: no verdict and source "none". The
// tests compare against it to show that a scan left the trust untouched.
const CatalogTrust kUnknownTrust{std::nullopt, "none"};

TEST(AutoScanPlugins, WithoutPluginsTheStateStaysAsItWas) {
  // auto_scan_plugins also looks in these fixed system folders outside the temporary home. Plugins
  // already there would make the expected failure impossible.
  if (!nothing_exists({"/opt/ZYQ/plugins", "/opt/zyq/plugins"})) GTEST_SKIP() << "this machine holds plugins";
  ScanFixture fixture;
  const auto reply = fixture.call("auto_scan_plugins");
  ASSERT_FALSE(reply);
  // The message counts the candidate folders that exist. Here there are none, because the
  // temporary home is empty.
  EXPECT_EQ(reply.error(), "其他错误: 未找到插件（已扫描 0 个存在的目录），请在设置中手动指定");
  EXPECT_TRUE(fixture.state->plugins.copy().empty());
  // A scan that finds nothing saves no settings file.
  EXPECT_FALSE(saved_settings());

  // A configured directory that is also a fixed candidate is counted twice.
  fs::create_directories(fixture.home.path("home/.zyq/plugins"));
  // The configured folder is the same as the fixed candidate home/.zyq/plugins, so the one
  // existing folder is counted once as configured and once as fixed, which gives 2.
  fixture.set_plugin_directory(fixture.home.path("home/.zyq/plugins").string());
  const auto again = fixture.call("auto_scan_plugins");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "其他错误: 未找到插件（已扫描 2 个存在的目录），请在设置中手动指定");
}

TEST(AutoScanPlugins, RemembersTheFirstPlaceWithPluginsAndKeepsTheFirstRecordOfEachId) {
  // Found from the cli profile and, one level down, from the profiles folder.
  ScanFixture fixture;
  // The weather package sits one folder below the cli profile, and the notes package sits one
  // folder below home/.zyq/extensions.
  fixture.home.write("home/.zyq/profiles/cli/zyq-weather/package.json", package_json("zyq-weather"));
  fixture.home.write("home/.zyq/extensions/zyq-notes/package.json", package_json("zyq-notes"));
  // A rejected catalog (sig_valid false) is served to check that the automatic scan still merges
  // it, unlike scan_plugins.
  fixture.serve_catalog(false);
  const auto reply = fixture.call("auto_scan_plugins");
  ASSERT_TRUE(reply) << reply.error();

  const std::string home = fixture.home.home().string();
  const std::string cli = home + "/.zyq/profiles/cli";
  // The cli profile's record comes first, ahead of the extensions folder.
  EXPECT_THAT(reply_paths(*reply), ElementsAre(cli + "/zyq-weather", home + "/.zyq/extensions/zyq-notes"));
  const std::vector<PluginInfo> stored = fixture.state->plugins.copy();
  EXPECT_EQ(plugin_list_to_json(stored), *reply);
  // The cli profile becomes the plugin folder in memory and in the file. It is the first place
  // with plugins; the extensions folder is not chosen.
  EXPECT_EQ(fixture.plugin_directory(), cli);
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, cli);

  // The automatic scan fills the catalog fields even from a rejected catalog,
  // and says nothing about it.
  ASSERT_FALSE(stored.empty());
  const auto& weather = stored.front();
  EXPECT_EQ(weather.category, "tools");
  EXPECT_EQ(weather.description_zh, "天气");
  EXPECT_EQ(weather.stars, 5u);
  EXPECT_TRUE(fixture.events.events().empty());
  EXPECT_EQ(fixture.state->catalog_trust.copy(), kUnknownTrust);
}

// The configured folder holds no plugins, yet it is kept, while the plugins themselves are found
// under home/.zyq/plugins.
TEST(AutoScanPlugins, AConfiguredDirectoryIsKeptAndSettingsAreSavedAnyway) {
  ScanFixture fixture;
  fixture.home.write("empty/.keep", "");
  fixture.home.write("home/.zyq/plugins/zyq-a/package.json", package_json("zyq-a"));
  fixture.set_plugin_directory(fixture.home.path("empty").string());
  const auto reply = fixture.call("auto_scan_plugins");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(fixture.plugin_directory(), fixture.home.path("empty").string());
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, fixture.home.path("empty").string());
  // The catalog could not be loaded: the records stay as scanned.
  const std::vector<PluginInfo> stored = fixture.state->plugins.copy();
  ASSERT_FALSE(stored.empty());
  // No catalog was put in the slot, so loading tries the closed loopback port and fails, and
  // category stays empty.
  EXPECT_FALSE(stored.front().category);
}

TEST(ScanPlugins, AMissingFolderChangesNothing) {
  ScanFixture fixture;
  // "/kept" need not exist. It is only compared afterwards, to show that the failed scan left the
  // setting alone.
  fixture.set_plugin_directory("/kept");
  const std::string missing = fixture.home.path("missing").string();
  const auto reply = fixture.call("scan_plugins", {{"directory", missing}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "插件目录不存在: " + missing);
  EXPECT_EQ(fixture.plugin_directory(), "/kept");
  EXPECT_TRUE(fixture.state->plugins.copy().empty());
  EXPECT_FALSE(saved_settings());
}

TEST(ScanPlugins, TheFolderBecomesThePluginDirectoryEvenWhenEmpty) {
  ScanFixture fixture;
  fixture.home.write("empty/.keep", "");
  fixture.set_plugin_directory("/earlier");
  // The state is seeded with one default record, so an empty reply must replace the list rather
  // than leave it as it was.
  fixture.state->plugins.replace(std::vector<PluginInfo>(1));
  const std::string folder = fixture.home.path("empty").string();
  const auto reply = fixture.call("scan_plugins", {{"directory", folder}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "[]");
  EXPECT_TRUE(fixture.state->plugins.copy().empty());
  EXPECT_EQ(fixture.plugin_directory(), folder);
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, folder);
}

TEST(ScanPlugins, TheSignatureVerdictDecidesTheMerge) {
  struct Case {
    std::optional<bool> sig_valid;
    bool merged;
    bool event;
  };
  // Only the rejected verdict (false) stops the merge and sends one catalog_status event. A
  // verified catalog and an unsigned one both merge in silence.
  const Case cases[] = {{true, true, false}, {false, false, true}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig_valid ? (*c.sig_valid ? "verified" : "rejected") : "unsigned");
    ScanFixture fixture;
    fixture.home.write("plugins/zyq-weather/package.json", package_json("zyq-weather"));
    fixture.serve_catalog(c.sig_valid);
    const auto reply = fixture.call("scan_plugins", {{"directory", fixture.home.path("plugins").string()}});
    ASSERT_TRUE(reply) << reply.error();
    const std::vector<PluginInfo> stored = fixture.state->plugins.copy();
    ASSERT_EQ(stored.size(), 1u);
    // Both category and downloads come only from the catalog entry, so each has a value exactly
    // when the merge happened.
    EXPECT_EQ(stored.front().category.has_value(), c.merged);
    EXPECT_EQ(stored.front().downloads.has_value(), c.merged);
    const auto events = fixture.events.events();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "catalog_status");
      // The source text names the scan, so the page can tell this verdict apart from one reported
      // by a catalog load.
      EXPECT_EQ(events[0].payload, R"({"sig_valid":false,"source":"scan: signature rejected"})");
      EXPECT_EQ(fixture.state->catalog_trust.copy(), (CatalogTrust{false, "scan: signature rejected"}));
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(fixture.state->catalog_trust.copy(), kUnknownTrust);
    }
  }
}

TEST(ScanPlugins, ASettingsFileThatCannotBeWrittenDoesNotCostTheResult) {
  ScanFixture fixture;
  // A file stands where the settings folder must be created, so saving the settings cannot
  // succeed.
  fixture.home.write("home/.zyq", "a file where the settings folder belongs");
  fixture.home.write("plugins/zyq-a/package.json", package_json("zyq-a"));
  const auto reply = fixture.call("scan_plugins", {{"directory", fixture.home.path("plugins").string()}});
  ASSERT_TRUE(reply) << reply.error();
  // The scan's records and the new plugin folder are kept in memory even though the save failed.
  EXPECT_EQ(fixture.state->plugins.copy().size(), 1u);
  EXPECT_EQ(fixture.plugin_directory(), fixture.home.path("plugins").string());
}

// The page may ask get_catalog_trust as soon as it hears catalog_status, so
// the state must hold the new trust before the event goes out.
TEST(CatalogStatus, TheTrustIsKeptBeforeThePageHearsOfIt) {
  // The sink records the trust held in the state at the moment each event is emitted. Comparing it
  // with the payload shows which was written first.
  struct TrustAtEmit : EventSink {
    void emit(std::string_view event, std::string payload_json) override {
      seen.push_back({std::string(event), payload_json, state->catalog_trust.copy()});
    }
    struct Seen {
      std::string event;
      std::string payload;
      CatalogTrust held;
    };
    // The sink is set after Services is built, because the state is owned by services.
    AppState* state = nullptr;
    std::vector<Seen> seen;
  };
  test::TempHome home;
  TrustAtEmit sink;
  test::FakeFileDialogs dialogs;
  test::MainQueue main;
  // closed_endpoints makes the catalog load fail, which yields an empty list and a trust whose
  // source starts with "unavailable: ".
  Services services(AppConfig{}, test::CommandFixture::closed_endpoints(), sink, dialogs, main.poster());
  sink.state = services.state.get();

  std::optional<CommandReply> reply;
  // The command finishes on a background task and answers through this callback. The reply only
  // shows up after the two steps that follow.
  dispatch_command(services.context, {"list_catalog_plugins", nlohmann::json::object(),
                                      [&](CommandReply r) { reply = std::move(r); }});
  // Wait first for the background work, then run what it posted to the main queue. Both the reply
  // and the event are delivered there.
  services.tasks.wait_idle();
  main.run_all();
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no reply");
  EXPECT_EQ(**reply, "[]");
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0].event, "catalog_status");
  // The payload equals the serialised trust that was already in the state when the event left.
  EXPECT_EQ(sink.seen[0].payload, json::write_compact(sink.seen[0].held));
  EXPECT_TRUE(sink.seen[0].held.source.starts_with("unavailable: ")) << sink.seen[0].held.source;
}

}  // namespace
}  // namespace zyq::app
