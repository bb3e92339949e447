// The credential store when the session has no bus at all: a clear error for
// the commands that need the store, "nothing stored" for the listing, and
// never a hang.
#include <gtest/gtest.h>

#include <chrono>

#include "mcp/mcp_home.h"
#include "mcp/mcp_listing.h"
#include "mcp/mcp_secrets.h"

namespace zyq::mcp {
namespace {

using mcp_test::McpHome;

// One parameter row: name labels the instance, and address is the bus variable's value, or nullopt
// for no value.
struct NoBus {
  const char* name;
  std::optional<std::string> address;
};

// Lets gtest print a row by its name in failure messages.
void PrintTo(const NoBus& bus, std::ostream* out) { *out << bus.name; }

class McpWithoutSessionBus : public ::testing::TestWithParam<NoBus> {
 protected:
  McpWithoutSessionBus()
      : address_("DBUS_SESSION_BUS_ADDRESS", GetParam().address),
        display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {}

  McpHome home_{mcp_test::SessionBus::Inherited};
  test::ScopedEnv address_;
  test::ScopedEnv display_;
  test::ScopedEnv wayland_;
};

TEST_P(McpWithoutSessionBus, StoreCommandsFailAndTheListingShowsNothingStored) {
  const auto start = std::chrono::steady_clock::now();
  auto saved = mcp_save_env("fs", "TOKEN", "value");
  ASSERT_FALSE(saved);
  EXPECT_EQ(format_updater_error(saved.error()).rfind("其他错误: 凭据库不可用: ", 0), 0u)
      << format_updater_error(saved.error());

  // With no product file, apply has nothing to do and returns 0 instead of failing on the store,
  // and it writes no file.
  auto nothing_to_do = mcp_apply_config();
  ASSERT_TRUE(nothing_to_do);
  EXPECT_EQ(*nothing_to_do, 0u);
  EXPECT_FALSE(home_.config());

  // With an env key in an entry, apply fails on the store and leaves the file byte for byte.
  home_.write_config(R"({"mcpServers": {"fs": {"command": "c", "env": {"TOKEN": ""}}}})");
  const auto before = home_.config();
  auto applied = mcp_apply_config();
  ASSERT_FALSE(applied);
  EXPECT_EQ(format_updater_error(applied.error()).rfind("其他错误: 凭据库不可用: ", 0), 0u);
  EXPECT_EQ(home_.config(), before);

  auto listed = mcp_list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->enabled.size(), 1u);
  // The listing still succeeds; the key is reported with hasSecret false.
  EXPECT_EQ(listed->enabled[0].env_keys, (std::vector<McpEnvKeyInfo>{{"TOKEN", false}}));
  // Every call above must return within 2 s, so waiting on the absent bus would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(, McpWithoutSessionBus,
                         ::testing::Values(NoBus{"unset", std::nullopt},
                                           NoBus{"missing_socket", "unix:path=/nonexistent/bus"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zyq::mcp
