// Updating a plugin while the product runs, through the real dispatcher, in
// namespaces of the test's own so that only its stand-in product is seen.
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"
#include "support/stand_in.h"
#include "updates/update_run.h"

namespace zyq::app {
namespace {

using nlohmann::json;

// The product is looked for before the plugin: a running product refuses
// the update unless the user chose to go on.
TEST(UpdateWhileProductRuns, IsRefusedUnlessTheUserGoesOn) {
  test::CommandFixture fixture;
  test::start_stand_in(fixture.home.path("bin"), "ZYQ");
  const struct {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"asked plainly", {{"pluginId", "zyq-missing"}, {"force", false}}, "其他错误: " + std::string(updates::kProductRunningRefusal)},
      {"going on", {{"pluginId", "zyq-missing"}, {"force", true}}, "其他错误: 未找到插件: zyq-missing"},
  };
  for (const auto& c : cases) {
    const auto reply = fixture.call("update_plugin", c.args);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace zyq::app
