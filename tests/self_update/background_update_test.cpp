// The background check and download against a loopback maker's web API: the
// state after every step, the events' exact payloads, and what a failure
// leaves.
#include "self_update/background_update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "self_update/update_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace zyq::self_update {
namespace {

namespace fs = std::filesystem;
using test::ManifestFields;

// The start-up state: version 1.14.1 installed, nothing known about newer releases and nothing
// downloaded. Every expected state below is built from it.
AutoUpdateState start_up_state() {
  return AutoUpdateState{.available = false,
                         .current_version = "1.14.1",
                         .latest_version = std::nullopt,
                         .download_percent = 0,
                         .download_phase = "idle",
                         .download_message = "",
                         .is_downloaded = false,
                         .temp_path = std::nullopt};
}

// The one AutoUpdateState, with a copy taken after every change.
class StateRecorder {
 public:
  // Returns the callback the check uses to change state. Each call applies its mutation under the
  // mutex and then appends a snapshot, so after_each lists the state after every change in order,
  // whichever thread made it.
  ChangeAutoUpdateState change() {
    return [this](const std::function<void(AutoUpdateState&)>& apply) {
      std::lock_guard lock(mutex_);
      apply(state_);
      after_each_.push_back(state_);
    };
  }
  // Copies the snapshots under the same lock.
  std::vector<AutoUpdateState> after_each() const {
    std::lock_guard lock(mutex_);
    return after_each_;
  }

 private:
  // mutable lets the const after_each take the lock.
  mutable std::mutex mutex_;
  AutoUpdateState state_ = start_up_state();
  std::vector<AutoUpdateState> after_each_;
};

class BackgroundUpdate : public ::testing::Test {
 public:
  // Runs the check and returns what it printed.
  std::string run_check(std::string_view proxy = "") {
    ::testing::internal::CaptureStderr();
    // stderr is captured around the check so the printed lines can be compared exactly. An empty
    // string means nothing was printed.
    run_auto_update_check(api_.source(), proxy, recorder_.change(), events_);
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : events_.events()) names.push_back(event.name);
    return names;
  }

  std::vector<std::string> payloads_of(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& event : events_.events()) {
      if (event.name == name) payloads.push_back(event.payload);
    }
    return payloads;
  }

  // The state once a manifest has been read: the start-up state plus the latest version and
  // whether it is offered. The download fields are untouched.
  AutoUpdateState after_check(std::string latest, bool available) const {
    AutoUpdateState state = start_up_state();
    state.available = available;
    state.latest_version = std::move(latest);
    return state;
  }

  test::TempHome home_;
  test::UpdateServer api_;
  StateRecorder recorder_;
  test::RecordingEventSink events_;
};

// 2048 bytes show as "2.0 KB", so a 1024-byte first piece is exactly 50%.
const std::string kRelease(2048, 'r');

TEST_F(BackgroundUpdate, ANewerReleaseIsDownloadedCheckedAndAnnouncedStepByStep) {
  api_.serve_manifest(
      test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease), .changelog = {"修复"}}));
  // The release is sent 1024 bytes at a time with 200 ms pauses. That yields two progress steps,
  // at 50% and at 100%.
  api_.serve_release(kRelease, {.trickle_bytes = 1024, .trickle_pause = std::chrono::milliseconds(200)});
  EXPECT_EQ(run_check(), "");

  ASSERT_EQ(event_names(), (std::vector<std::string>{"auto_update_check", "auto_update_progress",
                                                     "auto_update_progress", "auto_update_done"}));
  EXPECT_EQ(payloads_of("auto_update_check"),
            std::vector<std::string>{R"({"available":true,"changelog":["修复"],"current_version":"1.14.1",)"
                                     R"("is_mandatory":false,"latest_version":"1.15.0","release_url":null})"});
  // The event messages put spaces around the "/"; the state messages checked below do not.
  EXPECT_EQ(payloads_of("auto_update_progress"),
            (std::vector<std::string>{R"({"message":"已下载 1.0 KB / 2.0 KB","percent":50,"phase":"download"})",
                                      R"({"message":"已下载 2.0 KB / 2.0 KB","percent":100,"phase":"download"})"}));

  const std::vector<AutoUpdateState> states = recorder_.after_each();
  ASSERT_EQ(states.size(), 4u);
  // The temporary path is only known from the final state, so the done payload is checked against
  // it.
  const std::string temp_path = states[3].temp_path.value_or("");
  EXPECT_EQ(payloads_of("auto_update_done"),
            std::vector<std::string>{R"({"temp_path":")" + temp_path + R"(","version":"1.15.0"})"});

  // The first state comes from the check event alone, with no download fields changed yet.
  AutoUpdateState expected = after_check("1.15.0", true);
  EXPECT_EQ(states[0], expected);
  expected.download_percent = 50;
  expected.download_phase = "download";
  expected.download_message = "已下载 1.0 KB/2.0 KB";
  EXPECT_EQ(states[1], expected);
  expected.download_percent = 100;
  expected.download_message = "已下载 2.0 KB/2.0 KB";
  EXPECT_EQ(states[2], expected);
  expected.download_phase = "done";
  expected.download_message = "下载完成，请安装";
  expected.is_downloaded = true;
  expected.temp_path = temp_path;
  // The digest is recorded only in the done state, together with is_downloaded and temp_path.
  expected.verified_sha256 = test::sha256_hex(kRelease);
  EXPECT_EQ(states[3], expected);

  // The file lies in a folder of its own in the temporary-files folder.
  const fs::path file = temp_path;
  EXPECT_EQ(file.filename(), "zyq-updater-1.15.0.exe");
  EXPECT_EQ(file.parent_path().parent_path(), home_.tmp_dir());
  // The folder holding the file must be 0700.
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(test::read_file(file), kRelease);
}

// A release that is not newer is reported as unavailable, and release_url is passed through to the
// payload.
TEST_F(BackgroundUpdate, AReleaseThatIsNotNewerIsAnnouncedButNotFetched) {
  api_.serve_manifest(test::manifest_body(
      {.version = "1.14.1", .sha256 = test::sha256_hex(kRelease), .release_url = "http://127.0.0.1:9/r"}));
  EXPECT_EQ(run_check(), "");
  EXPECT_EQ(payloads_of("auto_update_check"),
            std::vector<std::string>{R"({"available":false,"changelog":[],"current_version":"1.14.1",)"
                                     R"("is_mandatory":false,"latest_version":"1.14.1",)"
                                     R"("release_url":"http://127.0.0.1:9/r"})"});
  EXPECT_EQ(recorder_.after_each(), std::vector<AutoUpdateState>{after_check("1.14.1", false)});
  // Only the manifest is requested; the release path is never fetched.
  EXPECT_EQ(api_.requested_paths(), std::vector<std::string>{"/api/updater/latest"});
}

TEST_F(BackgroundUpdate, TheProxyServesTheManifestButNeverTheRelease) {
  test::FakeHttpServer proxy;
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}),
                      test::Signing::Signed, &proxy);
  api_.serve_release(kRelease);
  // The trailing slashes on the proxy address must not reach the request path, which stays
  // /api/updater/latest.
  EXPECT_EQ(run_check(proxy.base_url() + "//"), "");
  EXPECT_EQ(event_names().back(), "auto_update_done");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, "/api/updater/latest");
  // The release comes from the direct source, never through the proxy.
  EXPECT_EQ(api_.requested_paths(), std::vector<std::string>{"/zyq-plugin-updater.exe"});
}

// An unsigned manifest leaves no state change and no event, only a warning on stderr. The release
// is never requested.
TEST_F(BackgroundUpdate, AManifestThatFailsChangesNothing) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}),
                      test::Signing::Unsigned);
  api_.serve_release(kRelease);
  EXPECT_EQ(run_check(), "[auto-update] ⚠️ 版本清单签名验证失败，跳过后台更新检查\n");
  EXPECT_TRUE(recorder_.after_each().empty());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(api_.requested_paths(), std::vector<std::string>{"/api/updater/latest"});
}

TEST_F(BackgroundUpdate, AReleaseWithoutADigestIsNeverFetched) {
  // A missing, blank or non-hex digest each stop the run before any download.
  for (const std::optional<std::string>& digest :
       {std::optional<std::string>(), std::optional<std::string>(" \t"), std::optional<std::string>("zz")}) {
    api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = digest}));
    api_.serve_release(kRelease);
    EXPECT_EQ(run_check(), "[auto-update] 版本清单未提供 SHA256，跳过自动下载\n");
  }
  // Nothing that could be installed is offered.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"auto_update_check", "auto_update_check", "auto_update_check"}));
  for (const std::string& payload : payloads_of("auto_update_check")) {
    EXPECT_TRUE(payload.starts_with(R"({"available":false,)")) << payload;
  }
  // The latest version is still recorded, but with available false.
  EXPECT_EQ(recorder_.after_each().back(), after_check("1.15.0", false));
  EXPECT_EQ(api_.requested_paths(),
            (std::vector<std::string>{"/api/updater/latest", "/api/updater/latest", "/api/updater/latest"}));
  // No download folder is left in the temporary folder.
  EXPECT_TRUE(test::folder_names(home_.tmp_dir()).empty());
}

// With the wrong digest the whole file is received and the last progress step shows 100%. Then the
// file and its folder are removed and no done step follows.
TEST_F(BackgroundUpdate, ADigestMismatchDropsTheFileAndStopsAtTheLastPiece) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex("other bytes")}));
  api_.serve_release(kRelease);
  EXPECT_EQ(run_check(), "[auto-update] SHA256 校验失败\n");
  EXPECT_EQ(event_names().back(), "auto_update_progress");
  const AutoUpdateState last = recorder_.after_each().back();
  EXPECT_EQ(last.download_phase, "download");
  EXPECT_EQ(last.download_percent, 100);
  EXPECT_FALSE(last.is_downloaded);
  EXPECT_EQ(last.temp_path, std::nullopt);
  EXPECT_TRUE(test::folder_names(home_.tmp_dir()).empty());
}

// A chunked reply carries no length, so the total is 0. download_percent then gives 50, and the
// message shows "0 B" as the total.
TEST_F(BackgroundUpdate, AResponseWithoutALengthShowsHalfway) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}));
  api_.serve_release(kRelease, {.chunked = true});
  EXPECT_EQ(run_check(), "");
  const std::vector<std::string> progress = payloads_of("auto_update_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), R"({"message":"已下载 2.0 KB / 0 B","percent":50,"phase":"download"})");
  const std::vector<AutoUpdateState> states = recorder_.after_each();
  // The state before last is the final progress step, because the last state is done.
  EXPECT_EQ(states[states.size() - 2].download_message, "已下载 2.0 KB/0 B");
  EXPECT_EQ(states.back().download_phase, "done");
}

TEST_F(BackgroundUpdate, AFailedDownloadLeavesNoFileAndNoCompletion) {
  test::FakeReply cut{.body = kRelease};
  // The connection ends after 1000 of the 2048 bytes.
  cut.cut_after = 1000;
  const struct {
    std::string name;
    test::FakeReply reply;
    std::string line_prefix;
  } cases[] = {
      {"not found", test::FakeReply{.status = 404}, "[auto-update] 下载失败: HTTP 404 Not Found\n"},
      {"cut short", cut, "[auto-update] 读取数据失败: "},
  };
  // The manifest is served again on each pass, and the release route is replaced by that case's
  // reply.
  for (const auto& c : cases) {
    api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(kRelease)}));
    api_.server.route("GET", "/zyq-plugin-updater.exe", c.reply);
    const std::string printed = run_check();
    // Only a prefix is compared for the cut-short case, because the read error's own text follows
    // it.
    EXPECT_TRUE(printed.starts_with(c.line_prefix)) << c.name << ": " << printed;
    EXPECT_NE(event_names().back(), "auto_update_done") << c.name;
    EXPECT_FALSE(recorder_.after_each().back().is_downloaded) << c.name;
    EXPECT_TRUE(test::folder_names(home_.tmp_dir()).empty()) << c.name;
  }
}

// The result is received × 100 / total, truncated and capped at 255, and 50 when the total is 0.
// For example 1/3 gives 33, 7/3 gives 233, and 1000/3 gives 33333, which is capped to 255.
TEST(DownloadPercent, IsTheTruncatedShareHeldToEightBits) {
  const struct {
    std::uint64_t received, total;
    unsigned percent;
  } cases[] = {{0, 0, 50}, {5000, 0, 50}, {0, 3, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {7, 3, 233}, {1000, 3, 255}};
  for (const auto& c : cases) EXPECT_EQ(download_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

// Launching is refused unless the state marks a finished download and the path equals its recorded
// temp_path. Another file is refused, and so is the same file named through "..".
TEST(LaunchAutoUpdate, OnlyTheFileThisProgramDownloadedAndCheckedIsAccepted) {
  AutoUpdateState ready = start_up_state();
  ready.is_downloaded = true;
  ready.temp_path = "/tmp/zyq-updater-abc/zyq-updater-1.15.0.exe";
  ready.verified_sha256 = std::string(64, 'a');
  AutoUpdateState not_ready = start_up_state();
  const struct {
    std::string name;
    AutoUpdateState state;
    std::string path;
  } cases[] = {
      {"nothing downloaded", not_ready, "/tmp/zyq-updater-abc/zyq-updater-1.15.0.exe"},
      {"another file", ready, "/tmp/evil.exe"},
      {"the same file by another name", ready, "/tmp/zyq-updater-abc/../zyq-updater-abc/zyq-updater-1.15.0.exe"},
      {"an empty path", ready, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_updater_error(launch_auto_update(c.state, c.path)),
              "其他错误: 拒绝启动安装包: " + c.path + " 不是本程序下载并校验过的更新文件")
        << c.name;
  }
}

}  // namespace
}  // namespace zyq::self_update
