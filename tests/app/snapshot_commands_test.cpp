// The offline apply's reply through the dispatcher: the count of files
// written, and where it put plugins back into a profile of npm's that npm's
// files cannot name, which those are and why, for the page to warn of.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_fixture.h"
#include "inventory/package_texts.h"
#include "support/archive_builder.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(OfflineApplyCommand, RepliesTheCountOrNamesThePluginsNpmWillNotKeep) {
  test::CommandFixture fixture;
  const fs::path profile = fixture.home.path("profile");
  fixture.home.write("profile/package.json", R"({"name": "profile", "version": "1.0.0"})");
  fixture.home.write("profile/package-lock.json",
                     R"({"name": "profile", "version": "1.0.0", "lockfileVersion": 3, "requires": true,)"
                     R"( "packages": {"": {"name": "profile", "version": "1.0.0"}}})");
  AppConfig settings = fixture.state->config.copy();
  settings.plugin_directory = profile.string();
  fixture.state->config.replace(settings);
  const auto apply = [&](const std::vector<test::ArchiveEntry>& entries) {
    const fs::path pack = fixture.home.path("pack.zip");
    test::write_bytes(pack, test::zip_bytes(entries));
    return fixture.call("offline_apply", Json{{"path", pack.string()}});
  };

  const auto kept = apply({test::file_entry("node_modules/zyq-a/package.json",
                                            test::package_json("zyq-a", R"("version": "1.0.0")"))});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, "1");

  // npm would read the dependency as a tarball inside the plugin folder and
  // run what it carries.
  const auto left = apply({test::file_entry(
      "node_modules/zyq-b/package.json",
      test::package_json("zyq-b", R"("version": "1.0.0", "dependencies": {"evil-dep": "evil.tgz"})"))});
  ASSERT_TRUE(left.has_value()) << left.error();
  const Json reply = Json::parse(*left);
  ASSERT_EQ(reply.size(), 2u) << *left;
  EXPECT_EQ(reply["files"], 1);
  ASSERT_EQ(reply["not_recorded"].size(), 1u) << *left;
  EXPECT_EQ(reply["not_recorded"][0]["name"], "zyq-b");
  EXPECT_EQ(reply["not_recorded"][0]["profile"], profile.string());
  EXPECT_EQ(reply["not_recorded"][0]["reason"], "依赖 evil-dep 的版本要求 evil.tgz 不是 npm 源上的版本范围") << *left;
  // npm's files name no version of it: npm's next install removes it.
  ASSERT_TRUE(reply["not_recorded"][0].contains("npm_puts_back")) << *left;
  EXPECT_TRUE(reply["not_recorded"][0]["npm_puts_back"].is_null()) << *left;
  EXPECT_TRUE(left->starts_with(R"({"files":1,"not_recorded":[{"name":"zyq-b",)")) << *left;
}

}  // namespace
}  // namespace zyq
