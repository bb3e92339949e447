// The bundle commands through the real dispatcher, against a loopback maker's
// web API signed with a test key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_fixture.h"
#include "catalog/catalog_test_support.h"
#include "model/bundle_records.h"
#include "support/scoped_env.h"

namespace zyq::app {
namespace {

// The one bundle the server hands out, with only three keys and a single plugin reference; every
// reply below must fill in all the other keys with their defaults.
const std::string kBundle = R"({"id":"b1","name":"One","plugins":[{"pluginRef":"left-pad"}]})";
// The bundle as every reply writes it back: all its keys, in their order.
const std::string kBundleReply =
    R"({"id":"b1","name":"One","description":"","tags":[],"mode":"","minZyqVersion":null,"maxZyqVersion":null,)"
    R"("recommendPreset":null,"version":null,"createTime":null,"plugins":[{"pluginRef":"left-pad","required":true}],)"
    R"("mcpServers":[],"skills":[]})";
// Drops the closing brace of kBundleReply and appends an "unsigned" flag, so an unsigned bundle
// reads exactly as the signed one plus one trailing key.
const std::string kUnsignedBundleReply = kBundleReply.substr(0, kBundleReply.size() - 1) + R"(,"unsigned":true})";

// Each test gets its own loopback server, signing key and fixture; the constructor points the
// fixture's catalog at that server and gives it this signer's verifier.
class BundleCommands : public ::testing::Test {
 public:
  BundleCommands() {
    fixture_.catalog.setup.endpoints = test::loopback_endpoints(server_);
    fixture_.catalog.setup.verifier = signer_.verifier();
  }

  // Held for the whole test with no value for ZYQ_BUNDLES_CACHE, so the bundle cache location is
  // not taken from the outer environment.
  test::ScopedEnv no_cache_override_{"ZYQ_BUNDLES_CACHE", std::nullopt};
  test::FakeHttpServer server_;
  test::TestSigner signer_;
  test::CommandFixture fixture_;
};

TEST_F(BundleCommands, ListBundlesMarksOnlyUnsignedBundles) {
  const std::string page = R"({"bundles":[)" + kBundle + R"(],"total":1})";
  // A page signed with the trusted key: the listing comes back without the unsigned flag.
  server_.route("GET", "/api/bundles", test::signed_reply(signer_, page));
  EXPECT_EQ(fixture_.call("list_bundles").value_or(""), "[" + kBundleReply + "]");

  server_.route("GET", "/api/bundles", test::json_reply(page));
  EXPECT_EQ(fixture_.call("list_bundles").value_or(""), "[" + kUnsignedBundleReply + "]");

  // Unreachable: the cache of the signed listing, which reads as verified.
  fixture_.catalog.setup.endpoints.api_base = "http://127.0.0.1:9";
  // The fallback gives the signed reply even though the unsigned page was fetched last, so the
  // unsigned fetch did not replace what is read back here.
  EXPECT_EQ(fixture_.call("list_bundles").value_or(""), "[" + kBundleReply + "]");
}

TEST_F(BundleCommands, PreviewBundleRepliesThePrecheckOrItsError) {
  // The value set here comes back unchanged as presetFolder at the end of the precheck.
  const test::ScopedEnv preset_dir("ZYQ_PRESET_DIR", "/srv/presets");
  server_.route("GET", "/api/bundle", test::json_reply(kBundle));
  // Unsigned bundle: the precheck embeds kUnsignedBundleReply, targetDir is empty, and the one
  // plugin, not installed, is planned as an install with no conflicts.
  EXPECT_EQ(fixture_.call("preview_bundle", {{"id", "b1"}}).value_or(""),
            R"({"bundle":)" + kUnsignedBundleReply +
                R"(,"targetDir":"","items":[{"pluginRef":"left-pad","required":true,)"
                R"("installed":false,"currentVersion":null,"action":"install","conflicts":[]}],"mcpServers":[],"skills":[],)"
                R"("compatAllCompatible":null,"hasBlockingConflict":null,"presetFolder":"/srv/presets"})");

  server_.route("GET", "/api/bundle", test::signed_reply(signer_, kBundle));
  // Only the prefix is compared, since the signed case differs from the unsigned one just in the
  // embedded bundle.
  EXPECT_TRUE(
      fixture_.call("preview_bundle", {{"id", "b1"}}).value_or("").starts_with(R"({"bundle":)" + kBundleReply + ","));

  // A 404 from the server becomes an error that names the requested bundle id.
  server_.route("GET", "/api/bundle", test::json_reply("", 404));
  EXPECT_EQ(fixture_.call("preview_bundle", {{"id", "b1"}}),
            std::unexpected(std::string("其他错误: 组合包不存在: b1")));
  // Argument keys are case-sensitive: "ID" does not satisfy the required "id", so the call fails.
  EXPECT_FALSE(fixture_.call("preview_bundle", {{"ID", "b1"}}).has_value());
}

// The page names the folder a preset-mode install really writes to.
TEST_F(BundleCommands, PreviewBundleNamesThePresetSuggestionFolder) {
  struct Case {
    std::optional<std::string> preset_dir;
    std::optional<std::string> config_home;
    std::string folder;
  };
  // A ZYQ_PRESET_DIR of only spaces counts the same as a missing one: both fall back to the
  // preset-suggestions folder under XDG_CONFIG_HOME.
  const Case cases[] = {
      {"/srv/presets", "/home/t/.config", "/srv/presets"},
      {"  ", "/home/t/.config", "/home/t/.config/zyq-plugin-updater/preset-suggestions"},
      {std::nullopt, "/home/t/.config", "/home/t/.config/zyq-plugin-updater/preset-suggestions"},
  };
  server_.route("GET", "/api/bundle", test::json_reply(kBundle));
  for (const Case& c : cases) {
    const test::ScopedEnv preset_dir("ZYQ_PRESET_DIR", c.preset_dir);
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
    const std::string reply = fixture_.call("preview_bundle", {{"id", "b1"}}).value_or("");
    // presetFolder is the reply's last key, so only the tail is compared, and the whole reply is
    // printed on failure.
    EXPECT_TRUE(reply.ends_with(R"(,"presetFolder":")" + c.folder + R"("})")) << reply;
  }
}

}  // namespace
}  // namespace zyq::app
