// The bundle install's task table through the real dispatcher: the ids, the
// two small commands that reach a running install, and the self-update that
// waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>

#include "app/app_state.h"
#include "app/command_fixture.h"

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

TEST(BundleInstallCommands, TheProgramIsNotReplacedWhileAnInstallRuns) {
  test::CommandFixture fixture;
  fixture.state->cancel_flags.with(
      [](CancelFlags& flags) { flags.emplace("bundle-1", std::make_shared<std::atomic<bool>>(false)); });
  const std::unexpected refused(std::string("其他错误: 组合包正在安装，请等安装结束后再更新程序"));
  EXPECT_EQ(fixture.call("self_update"), refused);
  EXPECT_EQ(fixture.call("launch_auto_update", {{"tempPath", "/tmp/x"}}), refused);
}

}  // namespace
}  // namespace zyq::app
