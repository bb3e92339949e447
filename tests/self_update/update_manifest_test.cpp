// The update manifest: the version order, the addresses, and one fetch with
// its signature rule and the lines each caller prints on failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/self_update_records.h"
#include "self_update/update_manifest.h"
#include "self_update/update_server.h"

namespace zyq::self_update {
namespace {

using test::ManifestFields;
using test::Signing;

// A digest as a manifest may write it, in capitals.
const std::string kUpperDigest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

TEST(ReleaseVersion, IsNewerOnlyWhenItRanksAboveTheRunningVersion) {
  const struct {
    std::string version;
    bool newer;
  } cases[] = {
      {"1.14.1", false},       {"1.14.2", true},         {"1.15.0", true},        {"2.0.0", true},
      {"1.14.0", false},       {"1.14.1-beta", false},   {"1.14.2-rc.1", true},   {"1.14.1+build.7", true},
      {"v1.15.0", false},      {" 1.15.0", false},       {"1.15.0 ", false},      {"01.15.0", false},
      {"1.15", false},         {"", false},              {"1.15.0-01", false},    {"10.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_release(c.version), c.newer) << "'" << c.version << "'";
}

TEST(UpdateAddresses, TheBackgroundCheckTakesTheProxyAsStoredUnlessBlank) {
  const UpdateSource source{"http://127.0.0.1:9", {}};
  const struct {
    std::string proxy;
    std::string url;
  } cases[] = {
      {"", "http://127.0.0.1:9/api/updater/latest"},
      {" \t ", "http://127.0.0.1:9/api/updater/latest"},
      {"///", "http://127.0.0.1:9/api/updater/latest"},
      {"http://127.0.0.1:7/base//", "http://127.0.0.1:7/base/api/updater/latest"},
      {" http://127.0.0.1:7 ", " http://127.0.0.1:7 /api/updater/latest"},
  };
  // A proxy that is blank or only slashes falls back to the API base. Otherwise trailing slashes
  // are dropped and the rest is kept as stored, surrounding spaces included.
  for (const auto& c : cases) EXPECT_EQ(background_manifest_url(source, c.proxy), c.url) << "'" << c.proxy << "'";
  // The manual check always uses the API base, never a proxy.
  EXPECT_EQ(manifest_url(source), "http://127.0.0.1:9/api/updater/latest");
}

TEST(UpdateAddresses, TheReleaseComesFromTheManifestOrTheMakersBuiltInAddress) {
  const UpdateSource source{"http://127.0.0.1:9", {}};
  // With no address in the manifest the built-in path is added to the API base. An empty address
  // stays empty, and a download from it later fails at the request stage.
  EXPECT_EQ(release_url(source, std::nullopt), "http://127.0.0.1:9/zyq-plugin-updater.exe");
  EXPECT_EQ(release_url(source, std::string()), "");
  EXPECT_EQ(release_url(source, std::string("http://127.0.0.1:7/r")), "http://127.0.0.1:7/r");
}

// What both callers made of a fetch that learned no manifest.
struct FailedFetch {
  std::string manual_line;
  std::string background_line;
  // Why the manual check learned nothing, as its answer carries it.
  std::string reason;
};

// Each test talks to a fresh loopback server whose manifests are signed with api_.signer unless a
// case asks otherwise.
class ManifestFetch : public ::testing::Test {
 public:
  // Fetches as both callers; each must come back empty-handed, with one and
  // the same reason.
  FailedFetch failed_fetch() {
    ::testing::internal::CaptureStderr();
    const SelfUpdateInfo info = fetch_update_manifest(api_.source());
    const std::string manual = ::testing::internal::GetCapturedStderr();
    // A failed fetch must leave every field at its default except check_error, so nothing from a
    // rejected manifest leaks into the result.
    EXPECT_EQ(info, SelfUpdateInfo{.check_error = info.check_error});
    EXPECT_TRUE(info.check_error.has_value());
    ::testing::internal::CaptureStderr();
    // With a blank proxy the background check asks the same address as the manual one. Its error
    // must equal the manual reason word for word.
    const auto background =
        fetch_manifest(background_manifest_url(api_.source(), ""), api_.source().verifier, ManifestCaller::Background);
    const std::string background_line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(background, std::unexpected(info.check_error.value_or(""))) << "the background check read a manifest";
    return {manual, background_line, info.check_error.value_or("")};
  }

  test::UpdateServer api_;
};

TEST_F(ManifestFetch, ASignedNewerManifestIsAvailableWithEveryField) {
  api_.serve_manifest(test::manifest_body({.version = "1.15.0",
                                           .sha256 = kUpperDigest,
                                           .release_url = "http://127.0.0.1:7/r",
                                           .changelog = {"修复", "Faster"},
                                           .is_mandatory = true}));
  ::testing::internal::CaptureStderr();
  const SelfUpdateInfo info = fetch_update_manifest(api_.source());
  // A successful fetch prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(info, (SelfUpdateInfo{.available = true,
                                  .current_version = "1.14.1",
                                  .latest_version = "1.15.0",
                                  .changelog = {"修复", "Faster"},
                                  .release_url = "http://127.0.0.1:7/r",
                                  .is_mandatory = true,
                                  .expected_sha256 = kUpperDigest}));
  // One fetch sends exactly one request, to the manifest path only.
  EXPECT_EQ(api_.requested_paths(), std::vector<std::string>{"/api/updater/latest"});
}

// A newer release without a digest could never be installed: it is not
// offered. Neither is one whose digest no download can match.
TEST_F(ManifestFetch, AManifestOfItsVersionAloneTakesTheDefaults) {
  // Newer but without a digest, so it is not available. The version is still reported.
  api_.serve_manifest(R"({"version":"1.15.0"})");
  EXPECT_EQ(fetch_update_manifest(api_.source()),
            (SelfUpdateInfo{.available = false, .current_version = "1.14.1", .latest_version = "1.15.0"}));
  // A blank digest is stored as written and still blocks availability.
  api_.serve_manifest(R"({"version":"1.15.0","sha256":" \t"})");
  EXPECT_EQ(fetch_update_manifest(api_.source()), (SelfUpdateInfo{.available = false,
                                                                  .current_version = "1.14.1",
                                                                  .latest_version = "1.15.0",
                                                                  .expected_sha256 = " \t"}));
  // Each of these is not 64 hex digits (wrong length or a non-hex letter), so none can ever match
  // a download.
  for (const std::string& digest : {std::string("zz"), std::string("ab12"), std::string(63, 'a'),
                                    std::string(65, 'a'), std::string(64, 'g')}) {
    api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = digest}));
    EXPECT_EQ(fetch_update_manifest(api_.source()), (SelfUpdateInfo{.available = false,
                                                                    .current_version = "1.14.1",
                                                                    .latest_version = "1.15.0",
                                                                    .expected_sha256 = digest}))
        << digest;
  }
  // Spaces around a valid digest do not block availability, and the stored value keeps them.
  api_.serve_manifest(R"({"version":"1.15.0","sha256":" )" + std::string(64, 'a') + R"(\n"})");
  EXPECT_EQ(fetch_update_manifest(api_.source()), (SelfUpdateInfo{.available = true,
                                                                  .current_version = "1.14.1",
                                                                  .latest_version = "1.15.0",
                                                                  .expected_sha256 = " " + std::string(64, 'a') + "\n"}));
  // An array body is read too. Its version equals the running one, so nothing is offered.
  api_.serve_manifest(R"(["1.14.1"])");
  EXPECT_EQ(fetch_update_manifest(api_.source()),
            (SelfUpdateInfo{.available = false, .current_version = "1.14.1", .latest_version = "1.14.1"}));
}

TEST_F(ManifestFetch, AVersionThatIsNoSemanticVersionIsKeptButNeverNewer) {
  api_.serve_manifest(R"({"version":"v1.15.0"})");
  ::testing::internal::CaptureStderr();
  const SelfUpdateInfo info = fetch_update_manifest(api_.source());
  // A version that cannot be parsed is not a failure, so no line is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(info.available);
  EXPECT_EQ(info.latest_version, "v1.15.0");
}

TEST_F(ManifestFetch, OnlyAManifestSignedWithTheTrustedKeyIsRead) {
  const std::string body = test::manifest_body({.version = "1.15.0", .sha256 = std::string(64, 'a')});
  const struct {
    Signing signing;
    std::string reason;
  } cases[] = {{Signing::Unsigned, "版本清单缺少签名"}, {Signing::OtherKey, "版本清单签名验证失败"}};
  for (const auto& c : cases) {
    api_.serve_manifest(body, c.signing);
    const FailedFetch failed = failed_fetch();
    EXPECT_EQ(failed.manual_line, "[self_update] ⚠️ 版本清单签名验证失败，拒绝更新\n");
    EXPECT_EQ(failed.background_line, "[auto-update] ⚠️ 版本清单签名验证失败，跳过后台更新检查\n");
    EXPECT_EQ(failed.reason, c.reason);
  }
  // A signature header that is not plain text is no signature either.
  test::FakeReply mangled = test::json_reply(body);
  // A header of control bytes gives the wrong-key reason, not the unsigned one.
  mangled.headers.push_back({"X-ZYQ-SIGNATURE", "\x01\x02"});
  api_.server.route("GET", "/api/updater/latest", mangled);
  const FailedFetch failed = failed_fetch();
  EXPECT_EQ(failed.manual_line, "[self_update] ⚠️ 版本清单签名验证失败，拒绝更新\n");
  EXPECT_EQ(failed.reason, "版本清单签名验证失败");
}

TEST_F(ManifestFetch, EveryOtherFailurePrintsTheCallersLineAndGivesItsReason) {
  const struct {
    std::string name;
    test::FakeReply reply;
    std::string manual_prefix;
    std::string background_prefix;
    std::string reason_prefix;
  } cases[] = {
      {"not found", test::json_reply("{}", 404), "", "[auto-update] 返回非成功状态: 404 Not Found\n",
       "版本清单返回非成功状态: 404 Not Found"},
      {"no version", test::signed_reply(api_.signer, R"({"changelog":[]})"),
       "[self_update] 解析失败: missing field `version`", "[auto-update] 解析失败: missing field `version`",
       "版本清单解析失败: missing field `version`"},
      {"trailing text", test::signed_reply(api_.signer, R"({"version":"1.15.0"} x)"),
       "[self_update] 解析失败: trailing characters", "[auto-update] 解析失败: trailing characters",
       "版本清单解析失败: trailing characters"},
      {"cut body", [] {
         test::FakeReply cut = test::json_reply(std::string(4096, ' '));
         // The connection closes after 10 of the 4096 bytes.
         cut.cut_after = 10;
         return cut;
       }(),
       "[self_update] 读取 body 失败: ", "[auto-update] 读取 body 失败: ", "版本清单读取 body 失败: "},
      {"too large", test::signed_reply(api_.signer, std::string(1024 * 1024 + 1, ' ')),
       "[self_update] 读取 body 失败: ", "[auto-update] 读取 body 失败: ", "版本清单读取 body 失败: "},
  };
  for (const auto& c : cases) {
    api_.server.route("GET", "/api/updater/latest", c.reply);
    const FailedFetch failed = failed_fetch();
    // An empty manual prefix means the manual check must print nothing at all for that case.
    if (c.manual_prefix.empty()) {
      EXPECT_EQ(failed.manual_line, "") << c.name;
    } else {
      EXPECT_TRUE(failed.manual_line.starts_with(c.manual_prefix)) << c.name << ": " << failed.manual_line;
    }
    EXPECT_TRUE(failed.background_line.starts_with(c.background_prefix)) << c.name << ": " << failed.background_line;
    EXPECT_TRUE(failed.reason.starts_with(c.reason_prefix)) << c.name << ": " << failed.reason;
  }
}

TEST(ManifestFetchWithoutServer, AnUnreachableAddressIsARequestFailure) {
  test::DirectConnections direct;
  // Nothing is expected to listen on port 9, and an empty source has no address. Both must end in
  // a request failure with the manual line and an otherwise empty result.
  const UpdateSource closed{"http://127.0.0.1:9", {}};
  // Without an address (the second source) nothing is asked of any host.
  for (const UpdateSource& source : {closed, UpdateSource{}}) {
    ::testing::internal::CaptureStderr();
    const SelfUpdateInfo info = fetch_update_manifest(source);
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[self_update] 请求失败: ")) << source.api_base;
    EXPECT_EQ(info, SelfUpdateInfo{.check_error = info.check_error}) << source.api_base;
    EXPECT_TRUE(info.check_error.value_or("").starts_with("版本清单请求失败: ")) << source.api_base;
  }
}

}  // namespace
}  // namespace zyq::self_update
