// The install run up to where npm would start, against a loopback maker's
// API and a loopback registry that only answers "latest": the refusals, the
// cancels before anything changed, the runs with nothing to install (preset
// mode, the MCP merge) and a journal that cannot be written.
#include <gtest/gtest.h>

#include "bundles/bundle_fixture.h"
#include "bundles/profile_tree.h"
#include "folder_tools/install_lock.h"
#include "json/json.h"
#include "support/log_capture.h"

#include <thread>

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// update merges the extra keys over the defaults, so a test can add mcpServers, mode or
// minZyqVersion, or replace id, name or version.
json bundle_with(json plugins, json extra = json::object()) {
  json bundle = {{"id", "b1"}, {"name", "组合"}, {"version", "3"}, {"plugins", std::move(plugins)}};
  bundle.update(extra);
  return bundle;
}

// The run's npm registry list points at the loopback fake, which answers only the "/<name>/latest"
// routes that latest() registers. Both names the tests use get routes up front.
class BundleRunNoNpm : public testing::Test {
 protected:
  BundleRunNoNpm() {
    h_.endpoints.npm_registries = {registry_.base_url()};
    latest("demo", "1.0.0");
    latest("@s/pkg", "2.0.0");
  }
  void latest(const std::string& name, const std::string& version) {
    std::string encoded = name;
    // A scoped name is percent-encoded as one path segment: "@s/pkg" gives "%40" + "s" + "%2F" +
    // "pkg", so the route is "/%40s%2Fpkg/latest".
    if (name.starts_with('@')) encoded = "%40" + name.substr(1, name.find('/') - 1) + "%2F" + name.substr(name.find('/') + 1);
    registry_.route("GET", "/" + encoded + "/latest",
                    test::FakeReply{200, {{"Content-Type", "application/json"}}, json{{"version", version}}.dump()});
  }
  // Writing name and version into package.json makes the plugin look installed at that version,
  // which the plan compares with the registry's latest.
  void put(const std::string& name, const std::string& version) {
    h_.home.write("profile/node_modules/" + name + "/package.json", json{{"name", name}, {"version", version}}.dump());
  }
  test::FakeHttpServer registry_;
  bundles_test::BundleHome h_;
};

TEST_F(BundleRunNoNpm, RefusalsBeforeAnythingChanges) {
  struct Case {
    std::string name;
    json bundle;
    std::function<void(bundles_test::BundleHome&)> setup;
    std::string error;
  };
  // The third case leaves error empty, and only "../x" has to appear in the message. " 2.10.0 " is
  // trimmed and compared by numeric parts, so 2.9.0 is too old even though it sorts higher as
  // text. The id checks trim " __proto__ " before naming it.
  const Case cases[] = {
      {"no plugins", bundle_with(json::array()), {}, "其他错误: 组合包不含任何插件，无需安装"},
      {"blank references", bundle_with({{{"pluginRef", "  "}}, {{"pluginRef", ""}}}), {},
       "其他错误: 组合包内没有有效的插件引用"},
      {"a reference that is no package name", bundle_with({{{"pluginRef", "demo"}}, {{"pluginRef", "../x"}}}), {}, ""},
      {"no profile", bundle_with({{{"pluginRef", "demo"}}}),
       [](bundles_test::BundleHome& h) { fs::remove(h.profile() / "package.json"); },
       "其他错误: 安装目标不是 ZYQ profile 目录（缺少 package.json）: "},
      {"product too old (semantic order)", bundle_with({{{"pluginRef", "demo"}}}, {{"minZyqVersion", " 2.10.0 "}}),
       [](bundles_test::BundleHome& h) { h.home.write("profile/package.json", R"({"zyq":{"version":"2.9.0"}})"); },
       "其他错误: ZYQ 版本过低：当前 v2.9.0，组合包要求 >= 2.10.0"},
      // The preview's refusal of a server id that a JavaScript object
      // already has, before any plugin is installed.
      {"a reserved server id",
       bundle_with({{{"pluginRef", "demo"}}},
                   {{"mcpServers", {{{"serverId", "docs"}}, {{"serverId", " __proto__ "}}}}}),
       {}, "其他错误: 组合包 MCP 服务 id 无效（保留名）: __proto__"},
      {"a name every object has",
       bundle_with({{{"pluginRef", "demo"}}}, {{"mcpServers", {{{"serverId", "hasOwnProperty"}}}}}), {},
       "其他错误: 组合包 MCP 服务 id 无效（保留名）: hasOwnProperty"},
  };
  for (const Case& c : cases) {
    // A fresh home per case keeps one case's setup out of the next.
    bundles_test::BundleHome h;
    h.endpoints.npm_registries = {registry_.base_url()};
    if (c.setup) c.setup(h);
    const auto before = bundles_test::profile_tree(h.profile());
    const auto result = h.install(c.bundle);
    ASSERT_FALSE(result) << c.name;
    const std::string text = format_updater_error(result.error());
    if (c.error.empty()) {
      EXPECT_NE(text.find("../x"), std::string::npos) << c.name << ": " << text;
    } else {
      EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    }
    // Every refusal happens after the single precheck event, so no other stage is ever reported.
    EXPECT_EQ(h.events.lines(), std::vector<std::string>{"precheck 5 正在预检组合包…"}) << c.name;
    EXPECT_TRUE(h.journal().empty()) << c.name;
    EXPECT_EQ(bundles_test::profile_tree(h.profile()), before) << c.name;
  }
}

TEST_F(BundleRunNoNpm, AnUnknownBundleFailsAfterTheCacheHadNone) {
  h_.api.route("GET", "/api/bundle", test::FakeReply{404, {}, "no"});
  const bundles::BundleRunServices services{h_.endpoints, h_.verifier, h_.events, h_.npm};
  test::LogCapture log;
  // run_bundle_install is called directly with an id the fake API does not know; the API's 404 and
  // an empty disk cache make it fail.
  const auto result = run_bundle_install("nope", "t", h_.settings, h_.cancel, services);
  ASSERT_FALSE(result);
  EXPECT_EQ(format_updater_error(result.error()), "其他错误: 组合包不存在: nope");
  // The run's warnings go under the bundle target, where a filter can pick them.
  EXPECT_NE(log.text().find("[zyq_plugin_updater::bundle] [warning] [bundle] 官网无此组合包（404），尝试磁盘缓存: nope"),
            std::string::npos)
      << log.text();
}

// Two cancel points are checked in one home, so the journal keeps the records of both runs.
TEST_F(BundleRunNoNpm, CancelBeforePlanningOrBeforeTheFirstBackupChangesNothing) {
  put("demo", "0.9.0");
  const auto before = bundles_test::profile_tree(h_.profile());

  // Point 1: seen right after the checks, before any lookup.
  h_.events.on_event = [&](const json& event) {
    // Setting the flag at the precheck event cancels before any registry lookup, so the result
    // lists no plugins.
    if (event["stage"] == "precheck") h_.cancel = true;
  };
  auto first = h_.install(bundle_with({{{"pluginRef", "demo"}}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(zyq::json::write_compact(*first)),
            json::parse(R"({"taskId":"bundle-20260301091502512","bundleId":"b1","status":"cancelled",)"
                        R"("message":"安装已取消（未做任何改动）","plugins":[]})"));
  EXPECT_TRUE(registry_.requests().empty());
  // The single record shows the cancelled status with no plugin statuses after it.
  EXPECT_EQ(h_.journal_summary(), std::vector<std::string>{"cancelled "});

  // Point 2: the flag comes while the plan is made.
  h_.cancel = false;
  h_.events.on_event = {};
  // This time the flag is set inside the registry handler, that is, while the plan is being made.
  registry_.route("GET", "/demo/latest", [&](const test::RecordedRequest&) {
    h_.cancel = true;
    return test::FakeReply{200, {{"Content-Type", "application/json"}}, R"({"version":"1.0.0"})"};
  });
  auto second = h_.install(bundle_with({{{"pluginRef", "demo"}}}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "cancelled");
  EXPECT_EQ(second->plugins, (std::vector<BundlePluginResult>{{"demo", "pending", ""}}));
  // The first record comes from the first run. This run writes running and then cancelled, with
  // its one plugin still pending.
  EXPECT_EQ(h_.journal_summary(), (std::vector<std::string>{"cancelled ", "running pending,", "cancelled pending,"}));
  EXPECT_EQ(h_.events.lines().back(), "cancelled 100 安装已取消（未做任何改动）");
  EXPECT_EQ(bundles_test::profile_tree(h_.profile()), before);
}

// Both plugins already match the registry's latest, so both are skipped and nothing is installed.
// Even so, the mode decides whether the MCP servers are merged or only written into a preset
// suggestion.
TEST_F(BundleRunNoNpm, NothingToInstallStillMergesOrWritesThePresetSuggestion) {
  put("demo", "1.0.0");
  put("@s/pkg", "2.0.0");
  // " srv " is trimmed on the way in, since the merged file lists "srv".
  const json servers = json::array({{{"serverId", " srv "}, {"name", "S"}, {"command", "node"}, {"args", {"a"}}}});
  const json plugins = {{{"pluginRef", " demo "}}, {{"pluginRef", "@s/pkg"}, {"required", false}}};

  // " preset " is trimmed and turns on preset mode.
  auto preset = h_.install(bundle_with(plugins, {{"mode", " preset "}, {"mcpServers", servers}}));
  ASSERT_TRUE(preset) << format_updater_error(preset.error());
  const std::string path = h_.home.path("presets/b1.json").string();
  EXPECT_EQ(preset->message,
            "组合包「组合」安装完成（0 个插件）；预设模式：MCP/Skill 建议已生成（" + path + "），未写入全局配置");
  EXPECT_EQ(preset->preset_suggestion_path, path);
  EXPECT_EQ(preset->plugins, (std::vector<BundlePluginResult>{{"demo", "skipped", ""}, {"@s/pkg", "skipped", ""}}));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(h_.home.path("home/.zyq/zyq-mcp.json"))) << "preset mode merges nothing";
  // The 97 step appears in this preset run, and the final event repeats the result message.
  EXPECT_EQ(h_.events.lines(), (std::vector<std::string>{"precheck 5 正在预检组合包…", "verify 90 正在校验安装结果…",
                                                         "commit 96 正在提交安装记录…",
                                                         "commit 97 预设模式：正在生成会话预设建议…",
                                                         "commit 100 " + preset->message}));
  EXPECT_EQ(h_.journal_summary(), (std::vector<std::string>{"running skipped,skipped,", "committed skipped,skipped,"}));

  // "Preset" in a different case is not taken as preset mode, so this run merges into
  // zyq-mcp.json.
  auto merged = h_.install(bundle_with(plugins, {{"mode", "Preset"}, {"mcpServers", servers}}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->message, "组合包「组合」安装完成（0 个插件）");
  EXPECT_FALSE(merged->preset_suggestion_path);
  EXPECT_TRUE(json::parse(h_.home.read("home/.zyq/zyq-mcp.json"))["mcpServers"].contains("srv"));

  // A merge that fails is part of the reply, not only of the log.
  h_.home.write("home/.zyq/zyq-mcp.json", R"({"mcpServers":[]})");
  auto failed_merge = h_.install(bundle_with(plugins, {{"mcpServers", servers}}));
  ASSERT_TRUE(failed_merge);
  EXPECT_EQ(failed_merge->status, "committed");
  EXPECT_TRUE(failed_merge->message.starts_with("组合包「组合」安装完成（0 个插件）；MCP 服务未写入 zyq-mcp.json: "))
      << failed_merge->message;
}

TEST_F(BundleRunNoNpm, ARunWaitsForAnotherInstallIntoItsProfile) {
  put("demo", "1.0.0");
  const json bundle = bundle_with({{{"pluginRef", "demo"}}});
  h_.serve_bundle(bundle);
  const bundles::BundleRunServices services{h_.endpoints, h_.verifier, h_.events, h_.npm};
  // The thread captures outcome by reference and writes it before join returns, so the caller
  // reads it only after join.
  const auto run_in_background = [&](Result<BundleInstallResult>& outcome) {
    return std::thread([&] { outcome = run_bundle_install("b1", "t", h_.settings, h_.cancel, services); });
  };

  // Cancelled while it waits: it never held the profile, so it writes no
  // record amid the other install's records.
  auto taken = folder_tools::lock_install_target(h_.profile());
  ASSERT_TRUE(taken);
  // Moved into an optional so that reset() at a chosen point releases the lock.
  std::optional<platform::FileLock> other(std::move(*taken));
  Result<BundleInstallResult> waiting = std::unexpected(UpdaterError::other("not run"));
  std::thread first = run_in_background(waiting);
  // 400 ms gives the background run time to reach the lock. An empty request list then shows that
  // planning waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(registry_.requests().empty()) << "nothing is planned before the profile is free";
  // The waiting run notices the flag and returns cancelled without ever writing to the journal.
  h_.cancel = true;
  first.join();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, "cancelled");
  EXPECT_TRUE(h_.journal().empty());

  // Otherwise it goes on once the other install lets go.
  h_.cancel = false;
  Result<BundleInstallResult> later = std::unexpected(UpdaterError::other("not run"));
  std::thread second = run_in_background(later);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(h_.journal().empty());
  // Releasing the lock lets the second run go on, and it plans and commits.
  other.reset();
  second.join();
  ASSERT_TRUE(later) << format_updater_error(later.error());
  EXPECT_EQ(later->status, "committed");
}

TEST_F(BundleRunNoNpm, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
  put("demo", "0.9.0");
  // A plain file where the .updater_backups folder belongs makes the journal write fail with an IO
  // error before anything in the profile changes.
  h_.home.write("profile/.updater_backups", "a file where the backup folder belongs");
  const auto before = bundles_test::profile_tree(h_.profile());
  const auto result = h_.install(bundle_with({{{"pluginRef", "demo"}}}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(format_updater_error(result.error()).starts_with("其他错误: 安装记录写入失败: IO错误: "))
      << format_updater_error(result.error());
  EXPECT_EQ(bundles_test::profile_tree(h_.profile()), before);
}

}  // namespace
}  // namespace zyq::bundles
