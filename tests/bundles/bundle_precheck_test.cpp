/*
 * Tests preview_bundle, which gets a bundle definition from the loopback API, or from the bundle
 * cache when the request or its signature fails. It then reads each plugin's package.json under
 * the target folder, asks npm for the latest version of installed plugins only, and adds a
 * compatibility check into one row per plugin. Each fixture test routes replies on world.server,
 * calls preview, and checks both the result and the requests the server recorded. The plain tests
 * cover how bundle_target_dir picks the install folder and how installed_package_version reads a
 * version.
 */
#include "bundles/bundle_precheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bundles/bundle_cache.h"
#include "bundles/bundle_target.h"
#include "bundles/bundle_test_support.h"
#include "json/json.h"
#include "support/scoped_working_folder.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

// Routes stay on world.server for the whole test, and a later route for the same method and path
// replaces the earlier one; DetailOutcomesAndTheCache relies on this to change the /api/bundle
// answer between calls.
class BundlePrecheck : public ::testing::Test {
 protected:
  // Pointing plugin_directory at an existing absolute folder makes bundle_target_dir return it, so
  // every row is judged against this profile.
  BundlePrecheck() {
    fs::create_directories(profile());
    settings.plugin_directory = profile().string();
  }

  fs::path profile() const { return world.home.path("profile"); }

  // Writes only a package.json, with no package contents; that file alone is what makes a plugin
  // count as installed.
  void install(const std::string& name, const std::string& package_json) const {
    world.home.write("profile/node_modules/" + name + "/package.json", package_json);
  }
  // The version is pasted in verbatim, so " 3.0.0 " keeps its spaces and tests the trimming.
  void install_version(const std::string& name, const std::string& version) const {
    install(name, R"({"name":")" + name + R"(","version":")" + version + R"("})");
  }
  // Signed with world.signer over the exact dumped text, so the definition passes verification and
  // the cache fallback is not used.
  void serve_bundle(const nlohmann::json& bundle) {
    world.server.route("GET", "/api/bundle", test::signed_reply(world.signer, bundle.dump()));
  }
  // REGISTRY is "mirror" or "registry"; the name as it travels, percent-encoded.
  void serve_latest(const std::string& registry, const std::string& encoded_name, test::FakeReply reply) {
    // For "@scope/tool" the path becomes "/mirror/%40scope%2Ftool/latest".
    world.server.route("GET", "/" + registry + "/" + encoded_name + "/latest", std::move(reply));
  }
  void serve_compat(test::FakeReply reply) {
    world.server.route("GET", "/api/bundles/compat/check", std::move(reply));
  }
  // Matches the path exactly; the query is not part of it and is checked on its own.
  std::vector<test::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<test::RecordedRequest> found;
    for (auto& r : world.server.requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }

  Result<BundlePrecheckResult> preview(std::string_view id) {
    return preview_bundle(world.client, world.endpoints, world.signer.verifier(), settings, id);
  }

  test::BundleWorld world;
  AppConfig settings;
};

// Only "version" decides the action; the name "x" matches no plugin and is ignored.
test::FakeReply version_reply(const std::string& version) {
  return test::json_reply(R"({"name":"x","version":")" + version + R"("})");
}

// Rows keep the bundle's order. An action is "skip" only when the trimmed installed version equals
// npm's latest text; otherwise it is "overwrite". This holds even when the installed version is
// newer (newer 2.0.0 against 1.2.0) and when the versions differ only by a "v" (vprefix). " spaced
// " is trimmed and the blank reference is dropped.
TEST_F(BundlePrecheck, PlansEachPluginFromWhatIsInstalledAndWhatNpmHas) {
  serve_bundle(test::bundle_object("b1", {"fresh", "same", "newer", "older", "vprefix", "noversion", "@scope/tool",
                                          "nolatest", "mirrorfails", " spaced ", "   ", "folderonly"}));
  install_version("same", "1.2.0");
  install_version("newer", "2.0.0");
  install_version("older", "1.0.0");
  install_version("vprefix", "1.2.0");
  install("noversion", R"({"name":"noversion"})");
  install_version("@scope/tool", " 3.0.0 ");
  install_version("nolatest", "1.0.0");
  install_version("mirrorfails", "1.0.0");
  // A folder named package.json does not count as an installed package, so folderonly gets
  // "install".
  fs::create_directories(profile() / "node_modules" / "folderonly" / "package.json");
  for (const std::string name : {"same", "newer", "older"}) serve_latest("mirror", name, version_reply("1.2.0"));
  serve_latest("mirror", "vprefix", version_reply("v1.2.0"));
  serve_latest("mirror", "noversion", version_reply("1.0.0"));
  serve_latest("mirror", "%40scope%2Ftool", version_reply("3.0.0"));
  // The 503 from the mirror sends the lookup to the public registry, whose 1.0.0 matches and gives
  // "skip"; nolatest gets no mirror route, so its row gets no latest and becomes "overwrite".
  serve_latest("mirror", "mirrorfails", test::json_reply("", 503));
  serve_latest("registry", "mirrorfails", version_reply("1.0.0"));
  // Items for plugins that are not in the bundle are ignored, and only the first item for a plugin
  // counts: "ignored" never shows. The array item is read by position as ref, compatible,
  // conflicts. A "compatible":false item does not change the row's action.
  serve_compat(test::json_reply(R"({"items":[
      {"plugin_ref":"unknown","conflicts":[{"conflictWith":"x"}]},
      {"plugin_ref":"same","compatible":false,"conflicts":[{"conflictWith":"zyq@<1.0","severity":"blocking"}]},
      {"plugin_ref":"same","conflicts":[{"conflictWith":"ignored"}]},
      ["older",null,[["other",null,"warning"]]]],
      "all_compatible":false})"));

  auto result = preview("b1");
  ASSERT_TRUE(result.has_value()) << format_updater_error(result.error());
  EXPECT_EQ(result->target_dir, profile().string());
  EXPECT_EQ(json::write_compact(result->items),
            R"([{"pluginRef":"fresh","required":true,"installed":false,"currentVersion":null,"action":"install","conflicts":[]},)"
            R"({"pluginRef":"same","required":true,"installed":true,"currentVersion":"1.2.0","action":"skip","conflicts":[{"conflictWith":"zyq@<1.0","reason":null,"severity":"blocking"}]},)"
            R"({"pluginRef":"newer","required":true,"installed":true,"currentVersion":"2.0.0","action":"overwrite","conflicts":[]},)"
            R"({"pluginRef":"older","required":true,"installed":true,"currentVersion":"1.0.0","action":"overwrite","conflicts":[{"conflictWith":"other","reason":null,"severity":"warning"}]},)"
            R"({"pluginRef":"vprefix","required":true,"installed":true,"currentVersion":"1.2.0","action":"overwrite","conflicts":[]},)"
            R"({"pluginRef":"noversion","required":true,"installed":true,"currentVersion":null,"action":"overwrite","conflicts":[]},)"
            R"({"pluginRef":"@scope/tool","required":true,"installed":true,"currentVersion":"3.0.0","action":"skip","conflicts":[]},)"
            R"({"pluginRef":"nolatest","required":true,"installed":true,"currentVersion":"1.0.0","action":"overwrite","conflicts":[]},)"
            R"({"pluginRef":"mirrorfails","required":true,"installed":true,"currentVersion":"1.0.0","action":"skip","conflicts":[]},)"
            R"({"pluginRef":"spaced","required":true,"installed":false,"currentVersion":null,"action":"install","conflicts":[]},)"
            R"({"pluginRef":"folderonly","required":true,"installed":false,"currentVersion":null,"action":"install","conflicts":[]}])");
  EXPECT_EQ(result->compat_all_compatible, false);
  // Stays null even though a conflict with severity "blocking" came back.
  EXPECT_EQ(result->has_blocking_conflict, std::nullopt);

  const auto compat = requests_to("/api/bundles/compat/check");
  ASSERT_EQ(compat.size(), 1u);
  // Lists only installed plugins, in bundle order, joined by commas and percent-encoded: ","
  // becomes %2C, "@" becomes %40 and "/" becomes %2F.
  EXPECT_EQ(compat[0].query,
            "id=b1&installed=same%2Cnewer%2Colder%2Cvprefix%2Cnoversion%2C%40scope%2Ftool%2Cnolatest%2Cmirrorfails");
  // Only installed plugins are looked up on npm; the public registry only
  // after the mirror failed.
  EXPECT_TRUE(requests_to("/mirror/fresh/latest").empty());
  EXPECT_EQ(requests_to("/registry/nolatest/latest").size(), 1u);
  EXPECT_TRUE(requests_to("/registry/same/latest").empty());
}

// With no plugin installed the compatibility endpoint is never called, so both flags stay null.
// MCP servers and skills are still copied into the result.
TEST_F(BundlePrecheck, NothingInstalledAsksNoCompatibilityAndCopiesServersAndSkills) {
  nlohmann::json bundle = test::bundle_object("b2", {"a", "b"});
  bundle["mcpServers"] = {{{"serverId", "s1"}, {"name", "S"}, {"envKeys", {"TOKEN"}}}};
  bundle["skills"] = {{{"skillId", "k1"}, {"optional", true}}};
  serve_bundle(bundle);
  auto result = preview("b2");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->items.size(), 2u);
  for (const auto& item : result->items) EXPECT_EQ(item.action, "install");
  EXPECT_EQ(result->compat_all_compatible, std::nullopt);
  EXPECT_EQ(result->has_blocking_conflict, std::nullopt);
  EXPECT_TRUE(requests_to("/api/bundles/compat/check").empty());
  ASSERT_EQ(result->mcp_servers.size(), 1u);
  EXPECT_EQ(result->mcp_servers[0].env_keys, std::vector<std::string>{"TOKEN"});
  ASSERT_EQ(result->skills.size(), 1u);
  EXPECT_TRUE(result->skills[0].optional);

  // A bundle with no plugins gives no rows and still no compatibility request.
  serve_bundle(test::bundle_object("b3"));
  result = preview("b3");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->items.empty());
  EXPECT_TRUE(requests_to("/api/bundles/compat/check").empty());
}

// In every failure case the rows keep their npm-based action. "same" has no latest route, so its
// row is "overwrite". Each failure writes one stderr line that starts with a fixed prefix and ends
// in a newline.
TEST_F(BundlePrecheck, AFailedCompatibilityCheckLeavesRowsWithoutConflictsAndSaysSo) {
  serve_bundle(test::bundle_object("b1", {"same"}));
  install_version("same", "1.0.0");
  test::FakeReply cut = test::json_reply(R"({"items":[]})");
  // Makes the body end early, so the JSON cannot be parsed.
  cut.cut_after = 3;
  const struct {
    std::string name;
    test::FakeReply reply;
    std::string line_start;
  } cases[] = {
      {"status", test::json_reply("{}", 500), "[bundle] 整包预检 HTTP 500 Internal Server Error，跳过\n"},
      {"not JSON", test::json_reply("nope"), "[bundle] 整包预检响应解析失败，跳过: "},
      {"item without plugin_ref", test::json_reply(R"({"items":[{"conflicts":[]}]})"),
       "[bundle] 整包预检响应解析失败，跳过: "},
      {"null conflicts", test::json_reply(R"({"items":[{"plugin_ref":"same","conflicts":null}]})"),
       "[bundle] 整包预检响应解析失败，跳过: "},
      {"body cut short", cut, "[bundle] 整包预检响应解析失败，跳过: "},
  };
  // The same fixture is reused for every case; serve_compat replaces the previous case's reply.
  for (const auto& c : cases) {
    serve_compat(c.reply);
    ::testing::internal::CaptureStderr();
    auto result = preview("b1");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_TRUE(err.starts_with(c.line_start)) << c.name << ": " << err;
    EXPECT_TRUE(err.ends_with("\n")) << c.name;
    EXPECT_EQ(result->items.at(0).action, "overwrite") << c.name;
    EXPECT_TRUE(result->items.at(0).conflicts.empty()) << c.name;
    EXPECT_EQ(result->compat_all_compatible, std::nullopt) << c.name;
    EXPECT_EQ(result->has_blocking_conflict, std::nullopt) << c.name;
  }
}

// save_bundles_cache writes to the default cache path, because BundleWorld unsets
// ZYQ_BUNDLES_CACHE.
TEST_F(BundlePrecheck, DetailOutcomesAndTheCache) {
  BundleDef cached;
  cached.id = "b1";
  cached.name = "from cache";
  cached.plugins = {{"same", true}};
  save_bundles_cache({cached});
  install_version("same", "1.0.0");
  serve_latest("mirror", "same", version_reply("1.0.0"));

  // 404: the bundle is gone, whatever the cache holds.
  world.server.route("GET", "/api/bundle", test::json_reply("{}", 404));
  auto result = preview("b1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(format_updater_error(result.error()), "其他错误: 组合包不存在: b1");

  // A failed request falls back to the cache, and npm is still asked.
  world.server.route("GET", "/api/bundle", test::json_reply("{}", 500));
  result = preview("b1");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->bundle.bundle.name, "from cache");
  // The row is "skip" because the mirror's 1.0.0 equals the installed 1.0.0, so npm was asked even
  // for a cached definition.
  EXPECT_EQ(result->items.at(0).action, "skip");

  // So does a definition whose signature fails.
  test::FakeReply forged = test::json_reply(test::bundle_object("b1", {"evil"}).dump());
  // The signature covers other text than the body, so verification fails and the cached definition
  // is used instead of the one naming "evil".
  forged.headers.emplace_back("X-ZYQ-SIGNATURE", world.signer.sign_hex("something else"));
  world.server.route("GET", "/api/bundle", forged);
  result = preview("b1");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->bundle.bundle.name, "from cache");

  world.server.route("GET", "/api/bundle", test::json_reply("{}", 500));
  // The cached "b1" does not answer for the id " b1", and the message repeats the id as given.
  result = preview(" b1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(format_updater_error(result.error()), "其他错误: 组合包不可得（官网与缓存均失败）:  b1");
}

// A reference that is not a valid npm package name rejects the whole bundle, not just its row.
TEST_F(BundlePrecheck, ABundleWithAReferenceThatIsNoPackageNameIsRefused) {
  serve_bundle(test::bundle_object("b1", {"good", "../../outside"}));
  install_version("good", "1.0.0");
  auto result = preview("b1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(format_updater_error(result.error()), "其他错误: 组合包插件引用不是有效的 npm 包名: ../../outside");
  // Refused before anything was looked up for any plugin.
  EXPECT_TRUE(requests_to("/mirror/good/latest").empty());
}

// " __proto__ " is trimmed before the reserved-name check, and the message shows the trimmed id;
// the lookup for "good" never happens.
TEST_F(BundlePrecheck, ABundleWithAServerIdTheMergeRefusesIsRefused) {
  nlohmann::json bundle = test::bundle_object("b1", {"good"});
  bundle["mcpServers"] = {{{"serverId", "docs"}, {"name", "Docs"}}, {{"serverId", " __proto__ "}, {"name", "P"}}};
  serve_bundle(bundle);
  install_version("good", "1.0.0");
  auto result = preview("b1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(format_updater_error(result.error()), "其他错误: 组合包 MCP 服务 id 无效（保留名）: __proto__");
  EXPECT_TRUE(requests_to("/mirror/good/latest").empty());
}

// The setting is trimmed of spaces and tabs. An existing setting folder wins. Otherwise the
// desktop profile is used, but only if it is a directory. Otherwise the trimmed setting is
// returned even when it is missing, and an empty setting gives "".
TEST(BundleTargetDir, ChoosesTheSettingThenTheDesktopProfile) {
  test::TempHome home;
  fs::create_directories(home.path("plugins"));
  const std::string plugins = home.path("plugins").string();
  const std::string missing = home.path("missing").string();
  AppConfig settings;

  settings.plugin_directory = " " + plugins + " \t";
  EXPECT_EQ(bundle_target_dir(settings), plugins);
  settings.plugin_directory = "";
  EXPECT_EQ(bundle_target_dir(settings), "");
  settings.plugin_directory = missing + " ";
  EXPECT_EQ(bundle_target_dir(settings), missing);

  // Only a folder of that name is the desktop profile.
  home.write("home/.zyq/profiles/desktop", "a file");
  EXPECT_EQ(bundle_target_dir(settings), missing);
  fs::remove(home.home() / ".zyq" / "profiles" / "desktop");
  fs::create_directories(home.home() / ".zyq" / "profiles" / "desktop");
  EXPECT_EQ(bundle_target_dir(settings), (home.home() / ".zyq" / "profiles" / "desktop").string());
  settings.plugin_directory = plugins;
  EXPECT_EQ(bundle_target_dir(settings), plugins);
}

// A relative setting would install into a folder of the working folder; it
// counts as none, whatever stands there.
TEST(BundleTargetDir, ARelativeSettingCountsAsNone) {
  // The working folder really contains plugins/package.json, so an empty result shows that
  // relative paths are refused, not merely missing; "~" is not expanded.
  test::TempHome home;
  home.write("plugins/package.json", "{}");
  const test::ScopedWorkingFolder working(home.root());
  AppConfig settings;
  for (const char* relative : {"plugins", " ./plugins ", "~/plugins"}) {
    settings.plugin_directory = relative;
    EXPECT_EQ(bundle_target_dir(settings), "") << relative;
  }
  fs::create_directories(home.home() / ".zyq" / "profiles" / "desktop");
  settings.plugin_directory = "plugins";
  EXPECT_EQ(bundle_target_dir(settings), (home.home() / ".zyq" / "profiles" / "desktop").string());
}

// A scoped name maps to node_modules/@s/n. A UTF-8 BOM is tolerated, and with a duplicate key the
// last value wins. Blank, non-string, absent, non-object, trailing-text and invalid input give
// nullopt. package_installed only checks that the file exists, whatever its content.
TEST(InstalledPackageVersion, ReadsOnlyATrimmedNonBlankVersionText) {
  test::TempHome home;
  const struct {
    std::string content;
    std::optional<std::string> version;
  } cases[] = {
      {R"({"version":"1.2.3"})", "1.2.3"},
      {"{\"version\":\" \\t1.2.3\\n\"}\n", "1.2.3"},
      {"\xEF\xBB\xBF{\"version\":\"1.2.3\"}", "1.2.3"},
      {R"({"version":"1.0.0","version":"2.0.0"})", "2.0.0"},
      {R"({"version":"   "})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"(["version"])", std::nullopt},
      {R"({"version":"1.0.0"} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    home.write("p/node_modules/@s/n/package.json", c.content);
    EXPECT_EQ(installed_package_version(home.path("p"), "@s/n"), c.version) << c.content;
    EXPECT_TRUE(package_installed(home.path("p"), "@s/n"));
  }
  EXPECT_EQ(installed_package_version(home.path("p"), "absent"), std::nullopt);
  EXPECT_FALSE(package_installed(home.path("p"), "absent"));
}

}  // namespace
}  // namespace zyq::bundles
