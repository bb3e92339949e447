/*
 * Runs the two scan commands, auto_scan_plugins and scan_plugins, against a temporary home and
 * checks everything they touch. A Harness wires a ScanContext whose callbacks copy and change
 * settings, store the plugin list and record catalog trust into its own fields, so each test can
 * inspect the reply, the stored list, the in-memory settings, the settings file read back from
 * config_file_path and the events the sink caught. The catalog is either placed fresh in its slot
 * by serve_catalog or fails to load against a closed loopback port, so no test reaches the
 * network.
 */
#include "inventory/scan_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;
using test::package_json;
using test::TempHome;
using ::testing::ElementsAre;

// Each emit appends under the mutex, so events keep their emit order and concurrent calls cannot
// interleave inside the vector.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(payload_json));
  }
};

// The application state's two parts and the catalog, with nothing reaching
// beyond the loopback interface.
struct Harness {
  std::mutex mutex;
  AppConfig settings;
  std::optional<std::vector<PluginInfo>> stored;
  std::vector<CatalogTrust> trusts;
  catalog::CatalogService catalog;
  RecordingSink sink;
  // The callbacks capture this; the std::mutex member already makes Harness neither copyable nor
  // movable, which keeps that pointer valid for the harness's whole life.
  ScanContext context{
      .state =
          {
              .copy_settings =
                  [this] {
                    std::lock_guard lock(mutex);
                    return settings;
                  },
              .change_settings =
                  [this](const std::function<void(AppConfig&)>& change) {
                    std::lock_guard lock(mutex);
                    change(settings);
                    return settings;
                  },
              .store_plugins =
                  [this](std::vector<PluginInfo> list) {
                    std::lock_guard lock(mutex);
                    stored = std::move(list);
                  },
          },
      .catalog = catalog,
      .events = sink,
      .record_trust = [this](const CatalogTrust& trust) { trusts.push_back(trust); },
  };

  Harness() {
    // A port nobody listens on: a catalog load that is not served from the
    // slot fails at once.
    catalog.setup.endpoints = catalog::Endpoints{.catalog_pages_url = "http://127.0.0.1:9/api/plugins",
                                                 .npm_registries = {"http://127.0.0.1:9"},
                                                 .downloads_base = "http://127.0.0.1:9",
                                                 .community_base = "http://127.0.0.1:9"};
  }

  // A fresh catalog in the slot, so the refresh hands it out without a load.
  void serve_catalog(std::optional<bool> sig_valid) {
    // The tests expect this entry to merge into the plugin scanned as zyq-weather, so the name
    // match does not depend on case.
    CatalogEntry entry{.name = "ZYQ-Weather", .category = "tools", .stars = 5, .downloads = 70};
    entry.description = CatalogDescription{.en = "Weather", .zh = "天气"};
    // loaded_at comes from the catalog's own clock, which makes the entry fresh; sig_valid passes
    // through as true, false or unknown, the three verdicts the signature test walks.
    catalog.slot.store(catalog::LoadedCatalog{
        .entries = {entry}, .source = "test", .loaded_at = catalog.setup.clock(), .sig_valid = sig_valid});
  }
};

// Yields nullopt both when no file exists and when it does not parse, so
// EXPECT_FALSE(saved_settings()) shows that no readable settings were written.
std::optional<AppConfig> saved_settings() {
  std::ifstream in(config_file_path());
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = parse_app_config(text);
  return settings ? std::optional(*settings) : std::nullopt;
}

// Reads the reply as a JSON array and keeps install_path of each record in reply order.
std::vector<std::string> reply_paths(const std::string& reply) {
  std::vector<std::string> paths;
  for (const auto& record : nlohmann::json::parse(reply)) paths.push_back(record["install_path"]);
  return paths;
}

// True only when none of the folders exists; an empty list gives true.
bool nothing_exists(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (fs::exists(folder)) return false;
  }
  return true;
}

TEST(AutoScanPlugins, WithoutPluginsTheStateStaysAsItWas) {
  // These two fixed candidates lie outside the temporary home, so on a machine holding either one
  // the expected count of zero cannot hold and the test skips.
  if (!nothing_exists({"/opt/ZYQ/plugins", "/opt/zyq/plugins"})) GTEST_SKIP() << "this machine holds plugins";
  TempHome home;
  Harness harness;
  const auto reply = auto_scan_plugins(harness.context);
  ASSERT_FALSE(reply);
  EXPECT_EQ(format_updater_error(reply.error()), "其他错误: 未找到插件（已扫描 0 个存在的目录），请在设置中手动指定");
  EXPECT_FALSE(harness.stored);
  EXPECT_FALSE(saved_settings());

  // A configured directory that is also a fixed candidate is counted twice.
  fs::create_directories(home.path("home/.zyq/plugins"));
  harness.settings.plugin_directory = home.path("home/.zyq/plugins").string();
  // The folder exists but holds no package.json, so the scan still fails, now counting the
  // configured path and the same fixed candidate as two directories.
  const auto again = auto_scan_plugins(harness.context);
  ASSERT_FALSE(again);
  EXPECT_EQ(format_updater_error(again.error()), "其他错误: 未找到插件（已扫描 2 个存在的目录），请在设置中手动指定");
}

TEST(AutoScanPlugins, RemembersTheFirstPlaceWithPluginsAndKeepsTheFirstRecordOfEachId) {
  // Found from the cli profile and, one level down, from the profiles folder.
  TempHome home(test::FileTable{{"home/.zyq/profiles/cli/zyq-weather/package.json", package_json("zyq-weather")},
                 {"home/.zyq/extensions/zyq-notes/package.json", package_json("zyq-notes")}});
  Harness harness;
  harness.serve_catalog(false);
  const auto reply = auto_scan_plugins(harness.context);
  ASSERT_TRUE(reply) << format_updater_error(reply.error());

  // The cli profile comes before extensions in candidate order, so it is the first place with
  // plugins and the one remembered.
  const std::string cli = home.home().string() + "/.zyq/profiles/cli";
  EXPECT_THAT(reply_paths(*reply), ElementsAre(cli + "/zyq-weather", home.home().string() + "/.zyq/extensions/zyq-notes"));
  ASSERT_TRUE(harness.stored);
  // The reply is exactly the JSON of the list handed to store_plugins.
  EXPECT_EQ(plugin_list_to_json(*harness.stored), *reply);
  EXPECT_EQ(harness.settings.plugin_directory, cli);
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, cli);

  // The automatic scan fills the catalog fields even from a rejected catalog,
  // and says nothing about it.
  const auto& weather = harness.stored->front();
  // The catalog was served with sig_valid false, yet the automatic scan merges category,
  // description and stars and emits no event, unlike scan_plugins below.
  EXPECT_EQ(weather.category, "tools");
  EXPECT_EQ(weather.description_zh, "天气");
  EXPECT_EQ(weather.stars, 5u);
  EXPECT_TRUE(harness.sink.events.empty());
}

TEST(AutoScanPlugins, AConfiguredDirectoryIsKeptAndSettingsAreSavedAnyway) {
  TempHome home(test::FileTable{{"empty/.keep", ""}, {"home/.zyq/plugins/zyq-a/package.json", package_json("zyq-a")}});
  Harness harness;
  harness.settings.plugin_directory = home.path("empty").string();
  const auto reply = auto_scan_plugins(harness.context);
  ASSERT_TRUE(reply);
  // The configured folder exists but is empty; plugins come from home/.zyq/plugins, and still the
  // configured directory is not replaced.
  EXPECT_EQ(harness.settings.plugin_directory, home.path("empty").string());
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, home.path("empty").string());
  // The catalog could not be loaded: the records stay as scanned.
  ASSERT_TRUE(harness.stored);
  // No catalog was served, so the load hits port 9 and fails, leaving category unset.
  EXPECT_FALSE(harness.stored->front().category);
}

TEST(ScanPlugins, AMissingFolderChangesNothing) {
  TempHome home;
  Harness harness;
  harness.settings.plugin_directory = "/kept";
  const std::string missing = home.path("missing").string();
  const auto reply = scan_plugins(harness.context, missing);
  ASSERT_FALSE(reply);
  // A missing folder fails before anything changes: settings keep /kept, nothing is stored and no
  // settings file appears.
  EXPECT_EQ(format_updater_error(reply.error()), "插件目录不存在: " + missing);
  EXPECT_EQ(harness.settings.plugin_directory, "/kept");
  EXPECT_FALSE(harness.stored);
  EXPECT_FALSE(saved_settings());
}

TEST(ScanPlugins, TheFolderBecomesThePluginDirectoryEvenWhenEmpty) {
  TempHome home(test::FileTable{{"empty/.keep", ""}});
  Harness harness;
  harness.settings.plugin_directory = "/earlier";
  // A one-element list is stored beforehand, so an empty stored list afterwards shows the scan
  // replaced it.
  harness.stored = std::vector<PluginInfo>(1);
  const std::string folder = home.path("empty").string();
  const auto reply = scan_plugins(harness.context, folder);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "[]");
  ASSERT_TRUE(harness.stored);
  EXPECT_TRUE(harness.stored->empty());
  EXPECT_EQ(harness.settings.plugin_directory, folder);
  ASSERT_TRUE(saved_settings());
  EXPECT_EQ(saved_settings()->plugin_directory, folder);
}

TEST(ScanPlugins, TheSignatureVerdictDecidesTheMerge) {
  struct Case {
    std::optional<bool> sig_valid;
    bool merged;
    bool event;
  };
  // Verified and unsigned catalogs merge silently; a rejected one skips the merge, emits one
  // catalog_status event and records one trust entry with the same source text.
  const Case cases[] = {{true, true, false}, {false, false, true}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig_valid ? (*c.sig_valid ? "verified" : "rejected") : "unsigned");
    TempHome home(test::FileTable{{"plugins/zyq-weather/package.json", package_json("zyq-weather")}});
    Harness harness;
    harness.serve_catalog(c.sig_valid);
    const auto reply = scan_plugins(harness.context, home.path("plugins").string());
    ASSERT_TRUE(reply);
    ASSERT_TRUE(harness.stored);
    ASSERT_EQ(harness.stored->size(), 1u);
    EXPECT_EQ(harness.stored->front().category.has_value(), c.merged);
    EXPECT_EQ(harness.stored->front().downloads.has_value(), c.merged);
    if (c.event) {
      ASSERT_EQ(harness.sink.events.size(), 1u);
      EXPECT_EQ(harness.sink.events[0].first, "catalog_status");
      // The payload is compared as an exact string, so its key order, sig_valid before source, is
      // part of the expectation.
      EXPECT_EQ(harness.sink.events[0].second, R"({"sig_valid":false,"source":"scan: signature rejected"})");
      EXPECT_THAT(harness.trusts, ElementsAre(CatalogTrust{false, "scan: signature rejected"}));
    } else {
      EXPECT_TRUE(harness.sink.events.empty());
      EXPECT_TRUE(harness.trusts.empty());
    }
  }
}

TEST(ScanPlugins, ASettingsFileThatCannotBeWrittenDoesNotCostTheResult) {
  // home/.zyq is a plain file, so the settings folder cannot be created there and saving settings
  // must fail.
  TempHome home(test::FileTable{{"home/.zyq", "a file where the settings folder belongs"},
                 {"plugins/zyq-a/package.json", package_json("zyq-a")}});
  Harness harness;
  const auto reply = scan_plugins(harness.context, home.path("plugins").string());
  ASSERT_TRUE(reply);
  ASSERT_TRUE(harness.stored);
  EXPECT_EQ(harness.stored->size(), 1u);
  // The scan still succeeds and the in-memory settings still take the folder, although nothing
  // could be saved.
  EXPECT_EQ(harness.settings.plugin_directory, home.path("plugins").string());
}

}  // namespace
}  // namespace zyq::inventory
