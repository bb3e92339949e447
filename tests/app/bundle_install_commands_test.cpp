// The bundle install's task table through the real dispatcher: the ids, the
// two small commands that reach a running install, and the self-update that
// waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "app/app_state.h"
#include "app/command_fixture.h"
#include "platform/child_groups.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace zyq::app {
namespace {

TEST(BundleInstallCommands, CancelAndQueryReachOnlyARegisteredInstall) {
  test::CommandFixture fixture;
  EXPECT_EQ(fixture.call("cancel_bundle_install", {{"taskId", "bundle-1"}}), "false");
  EXPECT_EQ(fixture.call("is_cancelled", {{"taskId", "bundle-1"}}), "false");
  EXPECT_TRUE(fixture.state->cancel_flags.copy().empty()) << "an unknown id creates no entry";

  const CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  fixture.state->cancel_flags.with([&](CancelFlags& flags) { flags.emplace("bundle-1", flag); });
  EXPECT_EQ(fixture.call("is_cancelled", {{"taskId", "bundle-1"}}), "false");
  EXPECT_EQ(fixture.call("cancel_bundle_install", {{"taskId", "bundle-1 "}}), "false") << "ids are exact";
  EXPECT_EQ(fixture.call("cancel_bundle_install", {{"taskId", "bundle-1"}}), "true");
  EXPECT_EQ(fixture.call("cancel_bundle_install", {{"taskId", "bundle-1"}}), "true");
  EXPECT_EQ(fixture.call("is_cancelled", {{"taskId", "bundle-1"}}), "true");
  EXPECT_TRUE(flag->load());
}

TEST(BundleInstallCommands, AnInstallIsRegisteredUnderItsIdUntilItsRunEnds) {
  test::CommandFixture fixture;
  const auto reply = fixture.call("install_bundle", {{"id", " no-such "}});
  EXPECT_EQ(reply, std::unexpected(std::string("其他错误: 组合包不可得（官网与缓存均失败）:  no-such ")));
  const auto events = fixture.events.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "bundle_progress");
  const std::regex precheck(
      R"(\{"taskId":"bundle-\d{17}","bundleId":" no-such ","stage":"precheck","percent":5,"message":"正在预检组合包…"\})");
  EXPECT_TRUE(std::regex_match(events[0].payload, precheck)) << events[0].payload;
  EXPECT_TRUE(fixture.state->cancel_flags.copy().empty());
  const std::string task_id = nlohmann::json::parse(events[0].payload)["taskId"];
  EXPECT_EQ(fixture.call("is_cancelled", {{"taskId", task_id}}), "false");
}

// Both updates refuse in their own failure form, with the one text that
// names whatever plugin operation runs.
CommandReply refused_update() {
  return std::unexpected(std::string("自我更新失败: 插件操作正在进行，请等操作结束后再更新程序"));
}
CommandReply refused_launch() {
  return std::unexpected(std::string("其他错误: 启动安装包失败: 插件操作正在进行，请等操作结束后再更新程序"));
}

TEST(BundleInstallCommands, TheProgramIsNotReplacedWhileAnInstallRuns) {
  test::CommandFixture fixture;
  fixture.state->cancel_flags.with(
      [](CancelFlags& flags) { flags.emplace("bundle-1", std::make_shared<std::atomic<bool>>(false)); });
  EXPECT_EQ(fixture.call("self_update"), refused_update());
  EXPECT_EQ(fixture.call("launch_auto_update", {{"tempPath", "/tmp/x"}}), refused_launch());
}

// Dispatches one call without waiting for the tasks already running, and
// runs the main loop until it is answered.
std::optional<CommandReply> reply_of(test::CommandFixture& fixture, const std::string& name,
                                     nlohmann::json args = nlohmann::json::object()) {
  std::optional<CommandReply> reply;
  dispatch_command(fixture.context, {name, std::move(args), [&](CommandReply r) { reply = std::move(r); }});
  for (int i = 0; i < 500 && !reply; ++i) {
    fixture.main.run_all();
    if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return reply;
}

// A plugin install whose npm (a stand-in that never ends) still runs holds
// off both updates with the same text as a bundle install; once it has
// ended they are no longer refused.
TEST(BundleInstallCommands, TheProgramIsNotReplacedWhileAPluginInstallRuns) {
  test::CommandFixture fixture;
  const std::filesystem::path started = fixture.home.path("npm-started");
  fixture.home.write("fake-npm/node_modules/npm/bin/npm-cli.js",
                     "require('fs').writeFileSync(process.env.FAKE_NPM_STARTED, '');\n"
                     "setInterval(() => {}, 1000);\n");
  fixture.home.write("profile/package.json", "{}");
  const test::ScopedEnv path("PATH", fixture.home.path("fake-npm").string() + ":" + std::getenv("PATH"));
  const test::ScopedEnv marker("FAKE_NPM_STARTED", started.string());

  std::optional<CommandReply> installed;
  dispatch_command(fixture.context,
                   {"install_plugin",
                    {{"npmName", "zyq-demo"}, {"targetDir", fixture.home.path("profile").string()}},
                    [&](CommandReply r) { installed = std::move(r); }});
  for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << "npm never started";

  EXPECT_EQ(reply_of(fixture, "self_update"), refused_update());
  EXPECT_EQ(reply_of(fixture, "launch_auto_update", {{"tempPath", "/tmp/x"}}), refused_launch());

  // Each attempt's npm is ended until the install gives up.
  for (int i = 0; i < 1000 && !installed; ++i) {
    platform::end_child_groups();
    fixture.main.run_all();
    if (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(installed);
  EXPECT_FALSE(*installed);
  EXPECT_NE(reply_of(fixture, "launch_auto_update", {{"tempPath", "/tmp/x"}}), refused_launch());
}

// A removal holds off both updates as well: here it has taken the plugin's
// folder away and waits for the catalog that fills the rescanned list.
TEST(BundleInstallCommands, TheProgramIsNotReplacedWhileAPluginIsRemoved) {
  test::CommandFixture fixture;
  test::FakeHttpServer catalog;
  std::atomic<bool> asked = false;
  // Declared last, so that it lets the catalog answer before anything else
  // of the test goes.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  catalog.route("GET", "/api/plugins", [&](const test::RecordedRequest&) {
    asked = true;
    released.wait();
    return test::FakeReply{.status = 404};
  });
  fixture.catalog.setup.endpoints.catalog_pages_url = catalog.base_url() + "/api/plugins";

  const std::filesystem::path plugins = fixture.home.path("plugins");
  fixture.home.write("plugins/demo/plugin.manifest.json", R"({"id": "zyq-demo", "name": "Demo"})");
  fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = plugins.string(); });
  PluginInfo demo;
  demo.manifest.id = "zyq-demo";
  demo.install_folder = plugins / "demo";
  demo.install_path = demo.install_folder.string();
  fixture.state->plugins.replace({demo});

  std::optional<CommandReply> removed;
  dispatch_command(fixture.context,
                   {"uninstall_plugin", {{"pluginId", "zyq-demo"}}, [&](CommandReply r) { removed = std::move(r); }});
  for (int i = 0; i < 1000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked) << "the removal never asked for the catalog";

  EXPECT_EQ(reply_of(fixture, "self_update"), refused_update());
  EXPECT_EQ(reply_of(fixture, "launch_auto_update", {{"tempPath", "/tmp/x"}}), refused_launch());

  release.set_value();
  for (int i = 0; i < 1000 && !removed; ++i) {
    fixture.main.run_all();
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(removed, CommandReply("null"));
  EXPECT_NE(reply_of(fixture, "launch_auto_update", {{"tempPath", "/tmp/x"}}), refused_launch());
}

}  // namespace
}  // namespace zyq::app
