// The self-update commands through the real dispatcher, against a loopback
// maker's web API signed with a test key. Nothing here gets as far as
// replacing a program: that runs in copies of a driver program
// (tests/self_update/program_restart_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "self_update/update_server.h"
#include "support/loopback_port.h"
#include "support/temp_home.h"

namespace zyq::app {
namespace {

using nlohmann::json;

// A 1500-byte release body. Its SHA-256 serves as the correct digest in the manifests below.
const std::string kRelease(1500, 'r');

class SelfUpdateCommands : public ::testing::Test {
 public:
  // The config is passed in so that a subclass can start the fixture with different settings, such
  // as the background check turned off.
  explicit SelfUpdateCommands(AppConfig config = AppConfig{}) : fixture_(std::move(config)) {
    fixture_.catalog.setup.endpoints.api_base = api_.server.base_url();
    fixture_.catalog.setup.verifier = api_.signer.verifier();
  }

  // Each event becomes "name payload", the same form as the expected strings in the case tables.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const auto& event : fixture_.events.events()) lines.push_back(event.name + " " + event.payload);
    return lines;
  }

  // True when the fixture's temporary folder has no entries. The tests use it to show that a
  // failed update leaves no download behind.
  bool temp_folder_empty() const { return test::folder_names(fixture_.home.tmp_dir()).empty(); }

  test::UpdateServer api_;
  test::CommandFixture fixture_;
};

TEST_F(SelfUpdateCommands, CheckSelfUpdateRepliesTheManifestOrTheAnswerWithoutOne) {
  // A 64-character digest in upper case. The reply passes it on exactly as the manifest wrote it.
  const std::string digest = "AB12" + std::string(60, 'C');
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = digest, .changelog = {"修复"}}));
  EXPECT_EQ(fixture_.call("check_self_update").value_or(""),
            R"({"available":true,"current_version":"1.14.1","latest_version":"1.15.0","changelog":["修复"],)"
            R"("release_url":null,"is_mandatory":false,"expected_sha256":")" + digest + R"("})");

  // The same manifest, unsigned: the check reports no update, gives check_error as the reason, and
  // prints one warning line to stderr.
  api_.serve_manifest(test::manifest_body({.version = "1.15.0"}), test::Signing::Unsigned);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fixture_.call("check_self_update").value_or(""),
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"changelog":[],)"
            R"("release_url":null,"is_mandatory":false,"check_error":"版本清单缺少签名"})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[self_update] ⚠️ 版本清单签名验证失败，拒绝更新\n");
}

// A check that learned no manifest is no "up to date": the reply keeps its
// keys and adds the reason last, and the update fails with that reason.
TEST_F(SelfUpdateCommands, ACheckThatLearnedNoManifestSaysWhy) {
  // A free loopback port with no server on it, so the request fails to connect.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  const std::string newer = test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)});
  const std::string without_manifest =
      R"({"available":false,"current_version":"1.14.1","latest_version":null,"changelog":[],)"
      R"("release_url":null,"is_mandatory":false,"check_error":")";
  // A long body that the server cuts after 10 bytes, so reading the body fails partway.
  test::FakeReply cut = test::json_reply(std::string(4096, ' '));
  cut.cut_after = 10;
  test::FakeReply failing = test::signed_reply(api_.signer, newer);
  // Correctly signed, but served with status 503. Each case stops before the signature matters.
  failing.status = 503;
  const struct {
    std::string name;
    // None: the maker's web API is a closed port.
    std::optional<test::FakeReply> reply;
    std::string reason_start;
  } cases[] = {
      {"no connection", std::nullopt, "版本清单请求失败: "},
      {"not found", test::json_reply("{}", 404), "版本清单返回非成功状态: 404 Not Found"},
      {"unavailable", failing, "版本清单返回非成功状态: 503 Service Unavailable"},
      {"cut body", cut, "版本清单读取 body 失败: "},
      {"too large", test::signed_reply(api_.signer, std::string(1024 * 1024 + 1, ' ')), "版本清单读取 body 失败: "},
      {"unsigned", test::json_reply(newer), "版本清单缺少签名"},
      {"other key", test::signed_reply(test::TestSigner(), newer), "版本清单签名验证失败"},
      {"unreadable", test::signed_reply(api_.signer, R"({"changelog":[]})"),
       "版本清单解析失败: missing field `version`"},
  };
  // The release is always served, so every failure here comes from the manifest step.
  api_.serve_release(kRelease);
  for (const auto& c : cases) {
    // Only the "no connection" case points at the closed port. Every other case routes its canned
    // reply to the manifest path.
    fixture_.catalog.setup.endpoints.api_base = c.reply ? api_.server.base_url() : closed;
    if (c.reply) api_.server.route("GET", "/api/updater/latest", *c.reply);
    ::testing::internal::CaptureStderr();
    const std::string reply = fixture_.call("check_self_update").value_or("");
    // self_update does its own manifest check, so it fails with the same reason, inside its own
    // prefix.
    auto update = fixture_.call("self_update");
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(reply.starts_with(without_manifest)) << c.name << ": " << reply;
    const auto written = json::parse(reply);
    const std::string reason = written.value("check_error", "");
    EXPECT_TRUE(reason.starts_with(c.reason_start)) << c.name << ": " << reason;
    // The reply is exactly the fixed keys with check_error added last, and nothing after it.
    EXPECT_EQ(reply, without_manifest + reason + R"("})") << c.name;
    ASSERT_FALSE(update.has_value()) << c.name;
    // A refused connection's text tells the time it took: only its start is
    // the same from one call to the next.
    EXPECT_TRUE(update.error().starts_with("自我更新失败: " + c.reason_start)) << c.name << ": " << update.error();
    EXPECT_TRUE(fixture_.events.events().empty()) << c.name;
    EXPECT_TRUE(temp_folder_empty()) << c.name;
  }

  // A manifest that was read and offers nothing newer answers as it always has.
  fixture_.catalog.setup.endpoints.api_base = api_.server.base_url();
  // A manifest offering the current version 1.14.1: available is false, but latest_version and
  // expected_sha256 are still filled in, unlike the failed checks above.
  api_.serve_manifest(test::manifest_body({.version = "1.14.1", .sha256 = test::sha256_hex(kRelease)}));
  EXPECT_EQ(fixture_.call("check_self_update").value_or(""),
            R"({"available":false,"current_version":"1.14.1","latest_version":"1.14.1","changelog":[],)"
            R"("release_url":null,"is_mandatory":false,"expected_sha256":")" + test::sha256_hex(kRelease) + R"("})");
  auto update = fixture_.call("self_update");
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error(), "自我更新失败: 当前已是最新版本");
}

TEST_F(SelfUpdateCommands, SelfUpdateRefusesAndReportsEveryFailureWithoutLeavingFiles) {
  const std::string right = test::sha256_hex(kRelease);
  const std::string wrong = test::sha256_hex("other");
  // Progress events the download sends: 10 percent at the download phase and 60 percent at the
  // verify phase.
  const std::string download = R"(self_update_progress {"message":"正在下载新版本...","percent":10,"phase":"download"})";
  const std::string verify = R"(self_update_progress {"message":"正在校验更新包完整性...","percent":60,"phase":"verify"})";
  // The cases are ordered by how far the update gets. Only the last two reach the download, and
  // only the digest mismatch reaches the verify step.
  const struct {
    std::string name;
    test::ManifestFields manifest;
    test::Signing signing;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"not newer", {.version = "1.14.1", .sha256 = right}, test::Signing::Signed, "自我更新失败: 当前已是最新版本", {}},
      {"unsigned", {.version = "1.15.0", .sha256 = right}, test::Signing::Unsigned, "自我更新失败: 版本清单缺少签名", {}},
      {"no digest", {.version = "1.15.0"}, test::Signing::Signed,
       "自我更新失败: 更新清单未提供 SHA-256 校验和，已拒绝安装", {}},
      {"blank digest", {.version = "1.15.0", .sha256 = "  "}, test::Signing::Signed,
       "自我更新失败: 更新清单未提供 SHA-256 校验和，已拒绝安装", {}},
      {"malformed digest", {.version = "1.15.0", .sha256 = "zz"}, test::Signing::Signed,
       "自我更新失败: 更新清单的 SHA-256 校验和格式无效，已拒绝安装", {}},
      {"digest one digit short", {.version = "1.15.0", .sha256 = right.substr(1)}, test::Signing::Signed,
       "自我更新失败: 更新清单的 SHA-256 校验和格式无效，已拒绝安装", {}},
      {"digest mismatch", {.version = "1.15.0", .sha256 = " " + wrong + "\n"}, test::Signing::Signed,
       "自我更新失败: 更新包校验和不符（期望 " + wrong.substr(0, 16) + "，实际 " + right.substr(0, 16) + "），已拒绝安装",
       {download, verify}},
      {"release missing", {.version = "1.15.0", .sha256 = right, .release_url = api_.server.base_url() + "/gone"},
       test::Signing::Signed, "自我更新失败: 下载失败: HTTP 404 Not Found", {download}},
  };
  api_.serve_release(kRelease);
  for (const auto& c : cases) {
    api_.serve_manifest(test::manifest_body(c.manifest), c.signing);
    // Events build up in the one fixture across cases, so each case compares only the events added
    // after this count.
    const std::size_t events_before = fixture_.events.events().size();
    ::testing::internal::CaptureStderr();
    auto reply = fixture_.call("self_update");
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
    const std::vector<std::string> all = events();
    // events_before is a size_t and is cast to the iterator's signed difference type before being
    // added to begin().
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(events_before), all.end()), c.events)
        << c.name;
    EXPECT_TRUE(temp_folder_empty()) << c.name;
  }
}

// An empty release_url is not replaced by any default address. The download fails, and the server
// only ever sees the manifest request.
TEST_F(SelfUpdateCommands, AnEmptyReleaseAddressIsUsedAsGivenAndFails) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease), .release_url = ""}));
  api_.serve_release(kRelease);
  auto reply = fixture_.call("self_update");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("自我更新失败: 下载失败: ")) << reply.error();
  EXPECT_EQ(api_.requested_paths(), std::vector<std::string>{"/api/updater/latest"});
}

// launch_auto_update accepts only the temp_path that the background download recorded in the state
// after it checked the file. Any other path is refused, existing or not.
TEST_F(SelfUpdateCommands, LaunchAutoUpdateRefusesEveryPathButTheVerifiedDownload) {
  auto refused = fixture_.call("launch_auto_update", {{"tempPath", "/usr/bin/true"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "其他错误: 拒绝启动安装包: /usr/bin/true 不是本程序下载并校验过的更新文件");

  auto missing = fixture_.call("launch_auto_update", json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `tempPath` for command `launch_auto_update`: "
            "command launch_auto_update missing required key tempPath");

  // After a verified download, a path beside it is still refused.
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}));
  api_.serve_release(kRelease);
  // on_event_loop_ready starts the background check and download. wait_idle returns once they
  // finish and temp_path is set.
  on_event_loop_ready(fixture_.services);
  fixture_.tasks.wait_idle();
  const std::string downloaded = fixture_.state->auto_update.copy().temp_path.value_or("");
  ASSERT_FALSE(downloaded.empty());
  // A path that only adds a suffix to the real download is still refused, so the path must match
  // exactly.
  auto beside = fixture_.call("launch_auto_update", {{"tempPath", downloaded + ".other"}});
  ASSERT_FALSE(beside.has_value());
  EXPECT_EQ(beside.error(), "其他错误: 拒绝启动安装包: " + downloaded + ".other 不是本程序下载并校验过的更新文件");
}

TEST_F(SelfUpdateCommands, TheBackgroundCheckStartsWhenTheLoopIsReadyAndFillsTheState) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}));
  api_.serve_release(kRelease);
  // Before the loop is ready, nothing has been checked: the phase is idle and temp_path is null.
  EXPECT_EQ(fixture_.call("get_auto_update_state").value_or(""),
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"download_percent":0,)"
            R"("download_phase":"idle","download_message":"","is_downloaded":false,"temp_path":null})");

  on_event_loop_ready(fixture_.services);
  fixture_.tasks.wait_idle();
  const std::string temp_path = fixture_.state->auto_update.copy().temp_path.value_or("");
  EXPECT_EQ(fixture_.call("get_auto_update_state").value_or(""),
            R"({"available":true,"current_version":"1.14.1","latest_version":"1.15.0","download_percent":100,)"
            R"("download_phase":"done","download_message":"下载完成，请安装","is_downloaded":true,"temp_path":")" +
                temp_path + R"("})");
  // Only the event names are kept. Their number and middle progress events are not pinned, just
  // the first and the last.
  const std::vector<std::string> names = [&] {
    std::vector<std::string> found;
    for (const auto& event : fixture_.events.events()) found.push_back(event.name);
    return found;
  }();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "auto_update_check");
  EXPECT_EQ(names.back(), "auto_update_done");
}

class SelfUpdateCommandsWithoutBackgroundCheck : public SelfUpdateCommands {
 public:
  // Turns off auto_check_updates, the one setting that differs from the defaults. It is passed
  // through the base constructor before the fixture is built.
  static AppConfig no_check() {
    AppConfig config;
    config.auto_check_updates = false;
    return config;
  }
  SelfUpdateCommandsWithoutBackgroundCheck() : SelfUpdateCommands(no_check()) {}
};

TEST_F(SelfUpdateCommandsWithoutBackgroundCheck, NothingIsAskedAndTheStateStaysIdle) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}));
  on_event_loop_ready(fixture_.services);
  fixture_.tasks.wait_idle();
  // With the check turned off, on_event_loop_ready sends no request at all, so no event appears
  // and the phase stays idle.
  EXPECT_TRUE(api_.requested_paths().empty());
  EXPECT_TRUE(fixture_.events.events().empty());
  EXPECT_EQ(fixture_.state->auto_update.copy().download_phase, "idle");
}

}  // namespace
}  // namespace zyq::app
